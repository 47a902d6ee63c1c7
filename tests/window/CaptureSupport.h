// What the capture tests share: a small real PNG, layout metrics as the
// browser reports them, a catcher for standard output, and a scripted page
// that answers the window's DevTools calls so that a whole capture can run.
#pragma once

#include "TestPng.h"
#include "WindowFixture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>

// A real PNG of w x h pixels, and its base64 text.
inline QByteArray SmallPng(int w = 4, int h = 3)
{
    return SolidPng(w, h, qRgb(200, 40, 40));
}
// The pixels of a PNG: a single shot is written re-encoded, so files are
// compared by what they show.
inline QImage Pixels(const QByteArray& png)
{
    return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB888);
}
inline std::string CaptureReply(const QByteArray& png)
{
    return "{\"data\":\"" + png.toBase64().toStdString() + "\"}";
}
// A capture reply the scripted page replaces with FittingReply of the call it answers.
inline const std::string kFitting = "an image of the clip asked";
// What a browser answers to a capture call: an image of the clip it asked for.
inline std::string FittingReply(const std::string& params)
{
    const QJsonObject clip = QJsonDocument::fromJson(QByteArray::fromStdString(params))
                                 .object()
                                 .value(QLatin1String("clip"))
                                 .toObject();
    return CaptureReply(SmallPng(
        clip.value(QLatin1String("width")).toInt(4), clip.value(QLatin1String("height")).toInt(3)));
}

// Page.getLayoutMetrics as a desktop page at a 1440 x 900 viewport reports it.
inline std::string MetricsJson(int width, int height)
{
    const std::string w = std::to_string(width), h = std::to_string(height);
    return "{\"layoutViewport\":{\"pageX\":0,\"pageY\":0,\"clientWidth\":1440,\"clientHeight\":900}"
           ","
           "\"visualViewport\":{\"offsetX\":0,\"offsetY\":0,\"pageX\":0,\"pageY\":0,"
           "\"clientWidth\":1440,\"clientHeight\":900,\"scale\":1,\"zoom\":1},"
           "\"contentSize\":{\"x\":0,\"y\":0,\"width\":"
        + w + ",\"height\":" + h
        + "},"
          "\"cssLayoutViewport\":{\"pageX\":0,\"pageY\":0,\"clientWidth\":1440,\"clientHeight\":"
          "900},"
          "\"cssVisualViewport\":{\"offsetX\":0,\"offsetY\":0,\"pageX\":0,\"pageY\":0,"
          "\"clientWidth\":1440,\"clientHeight\":900,\"scale\":1,\"zoom\":1},"
          "\"cssContentSize\":{\"x\":0,\"y\":0,\"width\":"
        + w + ",\"height\":" + h + "}}";
}

// How the scripted page answers one of the window's calls: the page's size to
// a measurement, the script's answer (or, without a script or for kFitting, an
// image of the clip asked) to a capture, an empty result to anything else.
using TCaptureReply = std::function<std::pair<bool, std::string>(int n)>;
// The call is a copy: an answer makes the window send more, which may move the list.
inline void AnswerAsThePage(FakeChromium& chromium, const FakeChromium::DevToolsCall call,
    int pageWidth, int pageHeight, const TCaptureReply& captureReply, int& captureCalls)
{
    if (call.method == QLatin1String("Page.getLayoutMetrics")) {
        chromium.Result(call.id, true, MetricsJson(pageWidth, pageHeight));
    } else if (call.method == QLatin1String("Page.captureScreenshot")) {
        const auto [success, json] = captureReply
            ? captureReply(captureCalls++)
            : (++captureCalls, std::make_pair(true, FittingReply(call.params)));
        chromium.Result(call.id, success, json == kFitting ? FittingReply(call.params) : json);
    } else {
        chromium.Result(call.id, true, "{}");
    }
}

// A Runtime.evaluate answer whose value is this JSON.
inline std::string Value(const std::string& json)
{
    return R"({"result":{"type":"object","value":)" + json + "}}";
}
// The expression a Runtime.evaluate call sent.
inline QString Expression(const FakeChromium::DevToolsCall& call)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(call.params))
        .object()
        .value(QLatin1String("expression"))
        .toString();
}

// Catches what the process writes to fd 1 while it lives (the automated run
// writes its result lines straight to the descriptor).
class StdoutCatcher {
public:
    StdoutCatcher()
    {
        std::fflush(stdout);
        FSaved = dup(1);
        FPath = FDir.filePath(QStringLiteral("stdout.txt")).toStdString();
        const int fd = open(FPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutCatcher() { Restore(); }
    // Everything written so far; fd 1 is the test's own again afterwards.
    QByteArray Take()
    {
        Restore();
        QFile file(QString::fromStdString(FPath));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

private:
    void Restore()
    {
        if (FSaved < 0)
            return;
        std::fflush(stdout);
        dup2(FSaved, 1);
        close(FSaved);
        FSaved = -1;
    }
    QTemporaryDir FDir;
    std::string FPath;
    int FSaved = -1;
};

// Counts the session's own messages as they are dispatched.
class MessageCounter : public QObject {
public:
    int shotReady = 0, captureErr = 0, nextChunk = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == WM_SHOT_READY)
            ++shotReady;
        else if (e->type() == WM_CAPTURE_ERR)
            ++captureErr;
        else if (e->type() == WM_NEXT_CHUNK)
            ++nextChunk;
        return false;
    }
};

class CaptureTest : public WindowTest {
protected:
    // Options of an automated run that writes into the test's own folder.
    TShotOptions AutoOptions(const QString& outName = QStringLiteral("out.png"))
    {
        TShotOptions options;
        options.Url = QStringLiteral("http://127.0.0.1:8000/page.html");
        options.AutoMode = true;
        options.OutPath = tempDir.filePath(outName);
        return options;
    }

    // The session's posted messages, and the result of a delivery on its
    // worker once it is in with what that posts; true when a delivery was
    // waited for.
    bool DeliverPosted()
    {
        const bool waited = Session()->WaitForDelivery();
        QCoreApplication::sendPostedEvents(Session(), 0);
        if (waited)
            QCoreApplication::sendPostedEvents(Session(), 0);
        return waited;
    }

    const FakeChromium::DevToolsCall& LastCall() const { return chromium->devToolsCalls.back(); }

    // The scripted page: its measured size and its answer to each
    // Page.captureScreenshot (counted from 0 over the whole run).
    int pageWidth = 1440;
    int pageHeight = 3000;
    // Without one, each call gets an image of the size it asked for.
    TCaptureReply captureReply;
    int captureCalls = 0;

    MessageCounter dispatched;
    QTemporaryDir tempDir;
};
