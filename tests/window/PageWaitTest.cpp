// The page made whole and quiet for a capture, against the scripted page:
// a page that never gets quiet, an inner scroller and its note, and the
// page put back when the user stops.
#include "CaptureRun.h"
#include "PageScripts.h"

#include <QFile>
#include <algorithm>

namespace {

class PageWait : public CaptureRun {
protected:
    // Runs to the call that makes the page whole, the quiet probes before it
    // answered as by a quiet page; its id, 0 when none came.
    int RunToPrepare()
    {
        const std::string prepare = EvaluateParams(PreparePageScript())->ToJson();
        for (int id = Run(kEvaluate); id != 0; id = Run(kEvaluate)) {
            if (LastCall().params == prepare)
                return id;
            Reply(true, "{}");
        }
        return 0;
    }
};

// The page keeps loading an image and a font: after 10 s of looks every
// 250 ms the capture goes ahead, and the log names what was pending.
TEST_F(PageWait, APageThatNeverGetsQuietIsCapturedAfterTenSeconds)
{
    TShotOptions options = AutoOptions();
    options.WaitMs = 0;
    AutoRun(options);
    chromium->requestsInFlight = QStringList { QStringLiteral("http://127.0.0.1:8000/x.png") };
    const std::string busy
        = Value(R"({"fonts":true,"images":1,"urls":["http://127.0.0.1:8000/x.png"]})");
    Start();
    const QString probe = QString::fromStdString(EvaluateParams(QuietProbeScript())->ToJson());
    int probes = 0;
    for (int id = Run(kEvaluate); id != 0; id = Run(kEvaluate)) {
        if (LastCall().params == probe.toStdString()) {
            ++probes;
            Reply(true, busy);
            EXPECT_TRUE(Status().startsWith(QStringLiteral(
                "Waiting for the page to finish loading: 1 request, web fonts, 1 image... ")))
                << Status().toStdString();
        } else {
            Reply(true, "{}"); // nothing to prepare
        }
    }
    EXPECT_EQ(probes, 40) << "one look at once and one per tick until 10 s";
    EXPECT_TRUE(LogHas(QStringLiteral(
        "WaitForQuiet: not quiet after 10000 ms, capturing anyway; still pending: 1 request, web "
        "fonts, 1 image [http://127.0.0.1:8000/x.png]")));
    EXPECT_EQ(exitCodes, std::vector<int> { 0 });
    EXPECT_TRUE(QFile::exists(options.OutPath));
}

// A look the page never answers does not hold the capture past the bound either.
TEST_F(PageWait, AnUnansweredLookEndsAtTheBound)
{
    TShotOptions options = AutoOptions();
    options.WaitMs = 0;
    options.FullPage = false;
    AutoRun(options);
    Start();
    ASSERT_NE(Run(kEvaluate), 0);
    const size_t calls = chromium->devToolsCalls.size();
    Tick("tmrQuiet", 39);
    EXPECT_EQ(chromium->devToolsCalls.size(), calls) << "no second look while one is out";
    Tick("tmrQuiet");
    EXPECT_TRUE(LogHas(QStringLiteral("WaitForQuiet: not quiet after 10000 ms, capturing anyway; "
                                      "still pending: the page's answer")));
    EXPECT_EQ(LastCall().method, kMetrics);
}

// An application shell: the scroller is expanded for the capture, the run
// says so, and the page is put back when the capture is delivered.
TEST_F(PageWait, AnInnerScrollerIsNotedAndPutBack)
{
    TShotOptions options = AutoOptions();
    options.WaitMs = 0;
    AutoRun(options);
    pageHeight = 8000;
    Start();
    ASSERT_NE(RunToPrepare(), 0);
    Reply(true,
        Value(R"({"contentVisibility":0,"scroller":{"name":"div#app","from":900,"to":8000}})"));
    Run();
    ASSERT_EQ(exitCodes, std::vector<int> { 0 });
    EXPECT_TRUE(LogHas(QStringLiteral(
        "PreparePage: the page scrolls inside div#app -> expanded from 900 to 8000 px for the "
        "capture")));
    EXPECT_EQ(standardOutput,
        QStringLiteral("NOTE: the page scrolls inside div#app -> expanded from 900 to 8000 px for "
                       "the capture (the page itself does not scroll).\nOK ")
            + options.OutPath + "\n");
    const std::string restore = EvaluateParams(RestorePageScript())->ToJson();
    EXPECT_EQ(std::count_if(chromium->devToolsCalls.begin(), chromium->devToolsCalls.end(),
                  [&](const FakeChromium::DevToolsCall& c) { return c.params == restore; }),
        1);
    EXPECT_TRUE(LogHas(QStringLiteral("RestorePage: the page's own styles put back")));
}

// A failed attempt undoes the emulation and puts the page back: the retry
// prepares it again before it measures.
TEST_F(PageWait, ARetryPreparesThePageAgain)
{
    TShotOptions options = AutoOptions();
    options.WaitMs = 0;
    AutoRun(options);
    captureReply
        = [](int n) { return std::make_pair(true, n == 0 ? std::string("{}") : kFitting); };
    const std::string prepare = EvaluateParams(PreparePageScript())->ToJson();
    const std::string restore = EvaluateParams(RestorePageScript())->ToJson();
    Start();
    QStringList order; // prepare, restore and capture calls as they come
    for (int id = Run(kEvaluate); id != 0; id = Run(kEvaluate))
        Reply(true, LastCall().params == prepare ? Value(R"({"contentVisibility":2})") : "{}");
    ASSERT_EQ(exitCodes, std::vector<int> { 0 });
    for (const FakeChromium::DevToolsCall& call : chromium->devToolsCalls) {
        if (call.params == prepare)
            order << "prepare";
        else if (call.params == restore)
            order << "restore";
        else if (call.method == kCapture)
            order << "capture";
    }
    // The retry takes the page in one slab.
    EXPECT_EQ(
        order, QStringList({ "prepare", "capture", "restore", "prepare", "capture", "restore" }));
}

// Stopped while the page is prepared: the live page is put back at once;
// a page with nothing changed gets no call.
TEST_F(PageWait, StopPutsThePageBack)
{
    const std::string restore = EvaluateParams(RestorePageScript())->ToJson();
    for (bool changed : { true, false }) {
        SCOPED_TRACE(changed);
        Interactive();
        Start();
        ASSERT_NE(RunToPrepare(), 0);
        Reply(true, changed ? Value(R"({"contentVisibility":3})") : "{}");
        ASSERT_EQ(LastCall().method, kMetrics);
        const size_t before = chromium->devToolsCalls.size();
        btnStop()->click();
        const auto stopped = chromium->devToolsCalls.begin() + static_cast<std::ptrdiff_t>(before);
        EXPECT_EQ(std::count_if(stopped, chromium->devToolsCalls.end(),
                      [&](const FakeChromium::DevToolsCall& c) { return c.params == restore; }),
            changed ? 1 : 0);
        EXPECT_EQ(Status(), QStringLiteral("Stopped."));
    }
}

} // namespace
