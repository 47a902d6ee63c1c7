// A capture stopped part way, or ended by something the page does, stays
// ended: what was on its way when it ended changes nothing, and the next
// capture of the session hears nothing of it.
#include "SessionBrowser.h"

#include <condition_variable>
#include <mutex>
#include <ostream>

using namespace sessiontest;

namespace {

const std::string kShowScrollbars = R"(Emulation.setScrollbarsHidden {"hidden":false})";
const std::string kClearMetrics = "Emulation.clearDeviceMetricsOverride {}";

struct StopPoint {
    const char* name;
    int pageHeight;
    std::map<std::string, std::deque<Reply>> script;
    std::function<bool(const Page&)> reached; // where Stop comes
    std::vector<std::string> undo; // what Stop sends to the page
};

inline void PrintTo(const StopPoint& row, std::ostream* os)
{
    *os << row.name;
}

bool In(const Page& p, TCaptureState state)
{
    return p.Capture->State() == state;
}

class StopMidCapture : public SessionTest, public ::testing::WithParamInterface<StopPoint> { };

TEST_P(StopMidCapture, NothingThatComesLaterMovesItOn)
{
    const StopPoint& c = GetParam();
    // 2000 px wide: a slab of the 10,000,000 px budget is 5000 rows.
    Page& p = NewPage(2000, c.pageHeight);
    p.Script = c.script;
    p.Capture->Start(Options(QStringLiteral("out.png"), 2000), TCaptureStart::Load);
    Run([&] { return c.reached(p); });
    ASSERT_TRUE(c.reached(p));
    const size_t before = transport.Sent.size();
    p.Capture->Stop();
    EXPECT_EQ(Wire(p, before), c.undo);
    EXPECT_EQ(p.Capture->State(), TCaptureState::Idle);
    EXPECT_EQ(p.Capture->Stage(), stIdle);
    EXPECT_TRUE(AllStill());

    // The answers on their way arrive, the posted steps and the timers run out.
    const size_t stopped = transport.Sent.size();
    Release();
    Run();
    EXPECT_EQ(transport.Sent.size(), stopped);
    EXPECT_EQ(p.Finishes, 0);
    EXPECT_EQ(p.Failures, 0);
    EXPECT_EQ(p.Capture->State(), TCaptureState::Idle);
    EXPECT_FALSE(QFile::exists(Options().OutPath));
}

const Reply kPrepared = Result(R"({"result":{"type":"object","value":{"contentVisibility":3}}})");

INSTANTIATE_TEST_SUITE_P(Table, StopMidCapture,
    ::testing::Values(
        StopPoint { "InTheSettleWait", 2000, {},
            [](const Page& p) { return In(p, TCaptureState::Settling); }, { kShowScrollbars } },
        // The page is made whole only after the quiet wait: nothing of it to put back yet.
        StopPoint { "InTheQuietWait", 2000, { { "Runtime.evaluate", { kHold } } },
            [](const Page& p) { return In(p, TCaptureState::WaitingQuiet); },
            { kShowScrollbars, kClearMetrics } },
        // The page was made whole (after the quiet probe): its own styles are put back too.
        StopPoint { "WithThePageMadeWhole", 2000,
            { { "Runtime.evaluate", { kAsThePage, kPrepared } },
                { "Page.getLayoutMetrics", { kAsThePage, kHold } } },
            [](const Page& p) {
                return In(p, TCaptureState::Measuring)
                    && p.LogHas(QStringLiteral("PreparePage: 3 elements with "
                                               "content-visibility:auto rendered visible for "
                                               "the capture"));
            },
            { kShowScrollbars, "Runtime.evaluate <restore>", kClearMetrics } },
        StopPoint { "WithTheScreenshotOnItsWay", 2000, { { "Page.captureScreenshot", { kHold } } },
            [](const Page& p) { return In(p, TCaptureState::Capturing); },
            { kShowScrollbars, kClearMetrics } },
        StopPoint { "InTheGraceWindow", 2000,
            { { "Page.captureScreenshot", { Result(R"({"data":""})") } } },
            [](const Page& p) { return In(p, TCaptureState::Grace); },
            { kShowScrollbars, kClearMetrics } },
        // A slab is in and the next one posted, not yet sent.
        StopPoint { "BetweenSlabs", 13000, {},
            [](const Page& p) {
                return p.LogHas(QStringLiteral("DevTools: chunk 1/3 captured (y=0)"));
            },
            { kShowScrollbars, kClearMetrics } },
        StopPoint { "WithTheImageInButNotDelivered", 13000, {},
            [](const Page& p) { return In(p, TCaptureState::Delivering); },
            { kShowScrollbars, kClearMetrics } }),
    [](const auto& row) { return std::string(row.param.name); });

// The next capture on the session: the stopped one's screenshot answers while
// the new one waits for its own, and its call is no longer awaited.
TEST_F(SessionTest, AStoppedCaptureIsNothingToTheNextOne)
{
    callBoundMs = 3000;
    Page& p = NewPage(800, 2000);
    p.Script["Page.captureScreenshot"] = { kHold };
    p.Capture->Start(Options(), TCaptureStart::Load);
    Run([&] { return In(p, TCaptureState::Capturing); });
    p.Capture->Stop();

    TShotOptions again = Options();
    again.WaitMs = 4000; // longer than the call bound
    p.Capture->Start(again, TCaptureStart::Load);
    Run([&] { return Count(p, "Page.captureScreenshot") == 2; });
    // The old call's answer: an image of the right size, all blue.
    Release(Result(ScreenshotResult(SolidPng(800, 2000, qRgb(0, 0, 255)))));
    Run();

    EXPECT_EQ(p.Failures, 0) << p.Failed.Reason.toStdString();
    ASSERT_EQ(p.Finishes, 1);
    EXPECT_EQ(Bands(ReadImage(p.Finished.SavedPath), 0), "R700 G700 B600");
    EXPECT_TRUE(p.LogHas(QStringLiteral("btnStopClick: capture stopped")));
}

// The image is re-encoded and written on the delivery worker while the loop
// goes on: a stop or a close that comes meanwhile leaves its result to
// nobody, and the next capture hears only of its own.
TEST_F(SessionTest, AnImageDeliveredAfterTheCaptureEndedReachesNobody)
{
    for (const bool close : { false, true }) {
        SCOPED_TRACE(close ? "closed" : "stopped");
        Page& p = NewPage(800, 2000);
        const TShotOptions first
            = Options(close ? QStringLiteral("c.png") : QStringLiteral("s.png"));
        p.Capture->Start(first, TCaptureStart::Load);
        Run([&] { return In(p, TCaptureState::Delivering); });
        ASSERT_TRUE(In(p, TCaptureState::Delivering));
        if (close)
            p.Capture->Close();
        else
            p.Capture->Stop();
        Run();
        EXPECT_EQ(p.Finishes, 0);
        EXPECT_EQ(p.Failures, 0);
        EXPECT_EQ(p.Capture->State(), close ? TCaptureState::Delivering : TCaptureState::Idle);
        EXPECT_TRUE(p.Capture->Result().SavedPath.isEmpty());
        // Written or not (the worker may have been quicker than the stop),
        // never half.
        if (QFile::exists(first.OutPath)) {
            EXPECT_EQ(Bands(ReadImage(first.OutPath), 0), "R700 G700 B600");
        }
        if (close)
            continue;

        const TShotOptions next = Options(QStringLiteral("next.png"));
        p.Capture->Start(next, TCaptureStart::Load);
        Run();
        EXPECT_EQ(p.Failures, 0) << p.Failed.Reason.toStdString();
        ASSERT_EQ(p.Finishes, 1);
        EXPECT_EQ(p.Finished.SavedPath, next.OutPath);
        EXPECT_EQ(Bands(ReadImage(next.OutPath), 0), "R700 G700 B600");
    }
}

// The whole run stopped while the file is being written (a batch's SIGTERM):
// the capture is left to end, its file whole and its result heard, so that
// the file on disk and the run's report agree. Before the image is in there
// is nothing to wait for.
TEST_F(SessionTest, AStopOfTheRunDuringTheWriteLetsTheCaptureEnd)
{
    std::mutex lock;
    std::condition_variable changed;
    bool writing = false, go = false;
    writeBegun = [&] {
        std::unique_lock<std::mutex> l(lock);
        writing = true;
        changed.notify_all();
        changed.wait(l, [&] { return go; });
    };
    Page& p = NewPage(800, 2000);
    const TShotOptions options = Options(QStringLiteral("w.png"));
    p.Capture->Start(options, TCaptureStart::Load);
    Run([&] { return In(p, TCaptureState::Capturing); });
    EXPECT_FALSE(p.Capture->StopUnlessWriting());
    Run([&] { return In(p, TCaptureState::Delivering); });
    {
        std::unique_lock<std::mutex> l(lock);
        changed.wait(l, [&] { return writing; });
    }
    EXPECT_TRUE(p.Capture->StopUnlessWriting());
    {
        std::lock_guard<std::mutex> l(lock);
        go = true;
    }
    changed.notify_all();
    Run();
    EXPECT_EQ(p.Failures, 0) << p.Failed.Reason.toStdString();
    ASSERT_EQ(p.Finishes, 1);
    EXPECT_EQ(p.Finished.SavedPath, options.OutPath);
    EXPECT_EQ(Bands(ReadImage(options.OutPath), 0), "R700 G700 B600");
}

// A main-frame load failure while the next slab is posted, not yet sent.
TEST_F(SessionTest, ALoadErrorBetweenSlabsTakesNoMoreSlabs)
{
    Page& p = NewPage(2000, 13000); // slabs of 5000 rows
    p.Capture->Start(Options(QStringLiteral("out.png"), 2000), TCaptureStart::Load);
    Run([&] { return p.LogHas(QStringLiteral("DevTools: chunk 1/3 captured (y=0)")); });
    ASSERT_EQ(p.Failures, 0);
    PageEvent(&p, "Network.requestWillBeSent",
        R"({"requestId":"L9","loaderId":"L9","frameId":"T1","type":"Document","request":{"url":"http://127.0.0.1:8000/next"}})");
    PageEvent(&p, "Network.loadingFailed",
        R"({"requestId":"L9","errorText":"net::ERR_CONNECTION_RESET"})");
    ASSERT_EQ(p.Failures, 1);
    Run();

    EXPECT_EQ(p.Failures, 1);
    EXPECT_EQ(p.Finishes, 0);
    EXPECT_EQ(p.Failed.ExitCode, ecLoadFailed);
    EXPECT_EQ(Count(p, "Page.captureScreenshot"), 1);
    EXPECT_EQ(p.Capture->State(), TCaptureState::Failed);
    EXPECT_FALSE(QFile::exists(Options().OutPath));
    EXPECT_TRUE(AllStill());
}

} // namespace
