// Capture tests that reach the window only from outside: a shown window whose
// browser is up, started as the automated run by its page's load or as the
// user by the Capture button, while the scripted page answers the DevTools
// calls in the order they were made. What the tests look at is what the
// window shows and hands to the world.
#pragma once

#include "CaptureSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <string_view>

const QString kOverride = QStringLiteral("Emulation.setDeviceMetricsOverride");
const QString kScrollbars = QStringLiteral("Emulation.setScrollbarsHidden");
const QString kClear = QStringLiteral("Emulation.clearDeviceMetricsOverride");
const QString kMetrics = QStringLiteral("Page.getLayoutMetrics");
const QString kCapture = QStringLiteral("Page.captureScreenshot");
const QString kEvaluate = QStringLiteral("Runtime.evaluate");

// The parameters of a viewport layout.
inline std::string Override(int width, int height)
{
    return "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height)
        + ",\"deviceScaleFactor\":1.0,\"mobile\":false}";
}

// The parameters of a full-size layout, which leaves the view its size.
inline std::string FullSize(int width, int height)
{
    std::string params = Override(width, height);
    params.insert(params.size() - 1, ",\"dontSetVisibleSize\":true");
    return params;
}

// The parameters of a screenshot of the band from y.
inline std::string Clip(bool beyond, int y, int width, int height)
{
    return std::string("{\"format\":\"png\",\"fromSurface\":true,\"captureBeyondViewport\":")
        + (beyond ? "true" : "false") + ",\"optimizeForSpeed\":true,\"clip\":{\"x\":0,\"y\":"
        + std::to_string(y) + ",\"width\":" + std::to_string(width)
        + ",\"height\":" + std::to_string(height) + ",\"scale\":1.0}}";
}

// Each expected line appears, in this order, among the lines.
inline void ExpectInOrder(const QStringList& lines, const QStringList& expected)
{
    qsizetype from = 0;
    for (const QString& line : expected) {
        const qsizetype at = lines.indexOf(line, from);
        EXPECT_GE(at, 0) << "missing, or out of order: " << line.toStdString();
        from = at < 0 ? from : at + 1;
    }
}

class CaptureRun : public CaptureTest {
protected:
    // A new automated run with these options, started, its page up; the
    // records of the run before it are cleared.
    TShotRun& AutoRun(const TShotOptions& options)
    {
        Fresh();
        TShotRun& r = MakeRun(options);
        r.Start();
        chromium->AfterCreated();
        Session()->installEventFilter(&dispatched);
        NewLogLines();
        isAutoRun = true;
        pageUrl = options.Url;
        return r;
    }

    // A new interactive window, shown, its browser up, with the options
    // typed into its controls (the height stays the window's own 900).
    TMainForm& Interactive(const TShotOptions& options = Typed())
    {
        Fresh();
        TMainForm& f = MakeForm();
        BrowserUp();
        isAutoRun = false;
        edtUrl()->setText(options.Url);
        cboWidth()->setEditText(QString::number(options.Width));
        chkFullPage()->setChecked(options.FullPage);
        edtWait()->setText(QString::number(options.WaitMs));
        pageUrl = options.Url;
        NewLogLines();
        return f;
    }

    // What a user types for a capture without a settle wait.
    static TShotOptions Typed()
    {
        TShotOptions options;
        options.Url = QStringLiteral("http://127.0.0.1:8000/page.html");
        options.WaitMs = 0;
        return options;
    }

    // The capture begins: the user clicks Capture (interactive window), and
    // the page finishes loading.
    void Start()
    {
        if (!isAutoRun)
            btnShot()->click();
        chromium->LoadEnd(pageUrl);
    }

    // Answers the calls in the order they were made and lets the timers and
    // posted messages run, until the automated run has ended, the window has
    // nothing left to do, or the next call to answer is a call of holdAt. Gives
    // that call's id (it stays unanswered until Reply), or 0.
    int Run(const QString& holdAt = QString(), int limit = 2000)
    {
        for (int step = 0; step < limit && exitCodes.empty(); ++step) {
            if (answered < chromium->devToolsCalls.size()) {
                const FakeChromium::DevToolsCall call = chromium->devToolsCalls[answered];
                if (!holdAt.isEmpty() && call.method == holdAt)
                    return call.id;
                ++answered;
                if (evaluateReply && call.method == kEvaluate) {
                    if (const std::string json = evaluateReply(call); !json.empty())
                        chromium->Result(call.id, true, json);
                } else
                    AnswerAsThePage(
                        *chromium, call, pageWidth, pageHeight, captureReply, captureCalls);
                continue;
            }
            const int before = dispatched.shotReady + dispatched.captureErr + dispatched.nextChunk;
            const bool waited = DeliverPosted();
            if (waited
                || dispatched.shotReady + dispatched.captureErr + dispatched.nextChunk != before)
                continue;
            if (!TickCaptureTimer())
                return 0;
        }
        return 0;
    }

    // The browser answers the call Run held at.
    void Reply(bool success, std::string_view json)
    {
        ASSERT_LT(answered, chromium->devToolsCalls.size()) << "no call is waiting";
        const FakeChromium::DevToolsCall& call = chromium->devToolsCalls[answered++];
        chromium->Result(call.id, success, json == kFitting ? FittingReply(call.params) : json);
    }

    // The file the status bar says the capture was saved to.
    QString SavedPath() const
    {
        const QString status = Status();
        const qsizetype at = status.indexOf(QStringLiteral(", saved to "));
        return at < 0 ? QString() : status.mid(at + 11);
    }

    QString pageUrl;
    // How the page answers Runtime.evaluate (an empty text: not at all);
    // without it, with an empty result.
    std::function<std::string(const FakeChromium::DevToolsCall&)> evaluateReply;

private:
    void Fresh()
    {
        run.reset();
        form.reset();
        exitCodes.clear();
        messages.clear();
        standardOutput.clear();
        captureCalls = 0;
        answered = 0;
        dispatched.shotReady = dispatched.captureErr = dispatched.nextChunk = 0;
    }

    void BrowserUp()
    {
        ShowForm(0);
        chromium->AfterCreated();
        Session()->installEventFilter(&dispatched);
        NewLogLines();
    }

    bool isAutoRun = false;
    size_t answered = 0;
};
