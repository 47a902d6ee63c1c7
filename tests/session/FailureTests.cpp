// Captures that go wrong: answers without an image and the retries they
// start, a call the browser never answers, and loads that fail.
#include "SessionBrowser.h"

#include <ostream>

using namespace sessiontest;

namespace {

const Reply kDataLess = Result(R"({"data":""})");

// A PNG that ends part way through its image data.
QByteArray CutShort(const QByteArray& png)
{
    return png.chopped(20); // IEND and the end of the last IDAT
}

struct Retry {
    const char* name;
    int pageHeight;
    std::vector<Reply> captures; // the browser's first answers to Page.captureScreenshot
    int captureCalls;
    const char* line; // a log line the attempt leaves
    bool finished; // else it fails with exit code 4 and this reason:
    const char* reason;
};

inline void PrintTo(const Retry& row, std::ostream* os)
{
    *os << row.name;
}

class Retries : public SessionTest, public ::testing::WithParamInterface<Retry> { };

TEST_P(Retries, AnAttemptWithoutAnImageIsTakenAgainWithinTheBudget)
{
    const Retry& c = GetParam();
    // 2000 px wide: a slab of the 10,000,000 px budget is 5000 rows.
    Page& p = NewPage(2000, c.pageHeight);
    p.Stripe = 900;
    p.Script["Page.captureScreenshot"] = { c.captures.begin(), c.captures.end() };
    p.Capture->Start(Options(QStringLiteral("out.png"), 2000), TCaptureStart::Load);
    Run();

    EXPECT_EQ(Count(p, "Page.captureScreenshot"), c.captureCalls);
    EXPECT_TRUE(p.LogHas(QString::fromUtf8(c.line)))
        << p.Log.filter(QStringLiteral("attempt")).join('\n').toStdString();
    EXPECT_TRUE(AllStill());
    if (c.finished) {
        ASSERT_EQ(p.Finishes, 1) << p.LastStatus();
        EXPECT_EQ(p.Failures, 0);
        const QImage image = ReadImage(p.Finished.SavedPath);
        EXPECT_EQ(image.size(), QSize(2000, c.pageHeight));
        EXPECT_EQ(Bands(image, 0), p.Bands(c.pageHeight));
        return;
    }
    EXPECT_EQ(p.Finishes, 0);
    ASSERT_EQ(p.Failures, 1);
    EXPECT_EQ(p.Failed.ExitCode, ecCaptureFailed);
    EXPECT_EQ(p.Failed.Reason.toStdString(), c.reason);
    EXPECT_EQ(p.LastStatus(), std::string("0: ") + c.reason);
    EXPECT_EQ(p.Capture->State(), TCaptureState::Failed);
    EXPECT_FALSE(QFile::exists(Options().OutPath));
}

const char* kNoImageData
    = "Capture failed: the browser returned no image data (data field is an empty string).\n\n"
      "The image was probably too large for the browser's compositor. Try a smaller viewport "
      "width or a shorter page; very tall pages are already taken in slabs.";

INSTANTIATE_TEST_SUITE_P(Table, Retries,
    ::testing::Values(
        // The grace window runs out; the single shot is taken again as one slab.
        Retry { "DataLessThenInSlabs", 2000, { kDataLess }, 2,
            "OnCaptureErrMsg: retry 1 of 2 (attempt 2/3), reason=data field is an empty string, "
            "forceChunk=1, chunkShrink=0",
            true, "" },
        Retry { "RefusedThenInSlabs", 2000, { Error() }, 2,
            "tmrShotGrace: grace window expired with no usable data, reporting failure "
            "(reason=success=false or result=NULL (DevTools side failure, see cef_debug.log))",
            true, "" },
        Retry { "WrongSizeThenInSlabs", 2000, { Result(ScreenshotResult(SolidPng(4, 3, 0))) }, 2,
            "DevTools: attempt 1/3 failed: the image is 4 x 3 px, not the 2000 x 2000 px asked",
            true, "" },
        Retry { "NotAPngThenInSlabs", 2000,
            { Result(ScreenshotResult("<html><body>502 Bad Gateway</body></html>")) }, 2,
            "DevTools: attempt 1/3 failed: the image did not decode (invalid signature)", true,
            "" },
        Retry { "CutShortThenInSlabs", 2000,
            { Result(ScreenshotResult(CutShort(SolidPng(2000, 2000, 0)))) }, 2,
            "DevTools: attempt 1/3 failed: the image did not decode (end of stream)", true, "" },
        // A slab fails: the stitch starts again from the top with half the slab height.
        Retry { "ASlabDataLessThenSmallerSlabs", 13000, { kAsThePage, kDataLess }, 2 + 6,
            "OnCaptureErrMsg: retry 1 of 2 (attempt 2/3), reason=data field is an empty string, "
            "forceChunk=0, chunkShrink=1",
            true, "" },
        Retry { "ASlabOfAnotherSizeThenSmallerSlabs", 13000,
            { kAsThePage, Result(ScreenshotResult(SolidPng(2000, 100, 0))) }, 2 + 6,
            "DevTools: attempt 1/3 failed: slab 2 is 2000 x 100 px, not the 2000 x 5000 px asked",
            true, "" },
        Retry { "DataLessEveryTime", 2000, { kDataLess, kDataLess, kDataLess }, 3,
            "OnCaptureErrMsg: giving up after 3 attempts, reason=data field is an empty string",
            false, kNoImageData }),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SessionTest, TheGraceWindowLasts1200MsOnTheSessionsOwnTimer)
{
    Page& p = NewPage();
    p.Script["Page.captureScreenshot"] = { kDataLess };
    p.Capture->Start(Options(), TCaptureStart::Load);
    Run([&] { return p.Capture->State() == TCaptureState::Grace; });
    const uint32_t from = now;
    Run([&] { return p.Capture->State() != TCaptureState::Grace; });
    EXPECT_EQ(now - from, 1200u);
    Run();
    EXPECT_EQ(p.Finishes, 1);
}

struct Unanswered {
    const char* name;
    int pageHeight;
    const char* method; // the call the browser never answers
    int nth; // which of the page's calls of that method, from 0
};

inline void PrintTo(const Unanswered& row, std::ostream* os)
{
    *os << row.name;
}

class CallBound : public SessionTest, public ::testing::WithParamInterface<Unanswered> { };

TEST_P(CallBound, AnUnansweredCallEndsTheCaptureAtTheBoundAndItsLateAnswerChangesNothing)
{
    const Unanswered& c = GetParam();
    callBoundMs = 3000;
    Page& p = NewPage(800, c.pageHeight);
    std::deque<Reply>& script = p.Script[c.method];
    script.assign(static_cast<size_t>(c.nth), kAsThePage);
    script.push_back(kHold);
    p.Capture->Start(Options(), TCaptureStart::Load);
    Run();

    ASSERT_EQ(p.Failures, 1) << p.LastStatus();
    EXPECT_EQ(p.Finishes, 0);
    const std::string reason
        = std::string("Capture failed: the browser did not answer ") + c.method + " within 3 s.";
    EXPECT_EQ(p.Failed.ExitCode, ecCaptureFailed);
    EXPECT_EQ(p.Failed.Reason.toStdString(), reason);
    EXPECT_EQ(p.LastStatus(), "0: " + reason);
    // Noticed on the first tick of the deadline timer past the bound.
    const uint32_t waited = p.FailedAt - SentAt("S1", c.method, c.nth);
    EXPECT_GE(waited, 3000u);
    EXPECT_LT(waited, 4000u);
    const QStringList told = p.Log.filter(QStringLiteral("DevTools: no answer to "));
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("DevTools: no answer to %1 (id=").arg(c.method)));
    EXPECT_TRUE(
        told[0].endsWith(QStringLiteral(") after %1 ms, giving up on the capture").arg(waited)));

    const size_t before = transport.Sent.size();
    Release();
    Run();
    EXPECT_EQ(p.Failures, 1);
    EXPECT_EQ(p.Finishes, 0);
    EXPECT_EQ(transport.Sent.size(), before);
    EXPECT_FALSE(QFile::exists(Options().OutPath));
    EXPECT_TRUE(AllStill());
}

INSTANTIATE_TEST_SUITE_P(Table, CallBound,
    ::testing::Values(Unanswered { "PreparingThePage", 2000, "Runtime.evaluate", 0 },
        Unanswered { "Measuring", 2000, "Page.getLayoutMetrics", 0 },
        // The first override is the load's, sent before the capture runs.
        Unanswered { "TheFullSizeLayout", 2000, "Emulation.setDeviceMetricsOverride", 1 },
        Unanswered { "TheQuietProbe", 2000, "Runtime.evaluate", 1 },
        Unanswered { "TheViewportAgain", 2000, "Emulation.setDeviceMetricsOverride", 2 },
        Unanswered { "TheScreenshot", 2000, "Page.captureScreenshot", 0 },
        Unanswered { "TheSecondSlab", 13000, "Page.captureScreenshot", 1 }),
    [](const auto& row) { return std::string(row.param.name); });

// Loading: the navigate's answer tells of the failure; Refused: the browser
// refuses the navigate call itself; Settling: the page moves on by itself
// after its load, to a document that fails.
enum class When { Loading, Refused, Settling };

struct LoadError {
    const char* name;
    When when;
    const char* frame; // the frame whose document fails
    const char* error;
    int code; // the failure's net error, 0 when the capture goes on
};

inline void PrintTo(const LoadError& row, std::ostream* os)
{
    *os << row.name;
}

class LoadErrors : public SessionTest, public ::testing::WithParamInterface<LoadError> { };

TEST_P(LoadErrors, AFailedLoadOfTheMainFrameEndsTheCaptureWithExitCode3)
{
    const LoadError& c = GetParam();
    Page& p = NewPage();
    if (c.when == When::Loading)
        p.Script["Page.navigate"] = { Result(
            std::string(R"({"frameId":"T1","loaderId":"L1","errorText":")") + c.error + "\"}") };
    if (c.when == When::Refused)
        p.Script["Page.navigate"] = { Error(R"({"code":-32000,"message":"Cannot navigate"})") };
    p.Capture->Start(Options(), TCaptureStart::Load);
    Run([&] { return p.Capture->State() == TCaptureState::Settling; });
    if (c.when == When::Settling) {
        ASSERT_EQ(p.Capture->State(), TCaptureState::Settling);
        PageEvent(&p, "Network.requestWillBeSent",
            std::string(R"({"requestId":"L9","loaderId":"L9","frameId":")") + c.frame
                + R"(","type":"Document","request":{"url":"http://127.0.0.1:8000/next"}})");
        PageEvent(&p, "Network.loadingFailed",
            std::string(R"({"requestId":"L9","errorText":")") + c.error + "\"}");
    }
    const size_t before = transport.Sent.size();
    Run();

    if (c.code == 0) {
        EXPECT_EQ(p.Finishes, 1);
        EXPECT_EQ(p.Failures, 0);
        return;
    }
    EXPECT_EQ(p.Finishes, 0);
    ASSERT_EQ(p.Failures, 1);
    const std::string reason = "Load failed (" + std::to_string(c.code) + "): " + c.error;
    EXPECT_EQ(p.Failed.ExitCode, ecLoadFailed);
    EXPECT_EQ(p.Failed.Reason.toStdString(), reason);
    EXPECT_EQ(p.Failed.LoadErrorCode, c.code);
    EXPECT_EQ(p.Failed.LoadErrorText.toStdString(), c.error);
    EXPECT_EQ(p.LastStatus(), "0: " + reason);
    EXPECT_EQ(p.Capture->State(), TCaptureState::Failed);
    // The settle wait ended with it: nothing more goes to the page.
    EXPECT_EQ(transport.Sent.size(), before);
    EXPECT_TRUE(AllStill());
}

INSTANTIATE_TEST_SUITE_P(Table, LoadErrors,
    ::testing::Values(
        LoadError { "TheNavigationFails", When::Loading, "T1", "net::ERR_NAME_NOT_RESOLVED", -105 },
        LoadError { "TheNavigateCallIsRefused", When::Refused, "T1", "net::ERR_INVALID_URL", -300 },
        LoadError { "MainFrameDuringTheSettleWait", When::Settling, "T1",
            "net::ERR_CONNECTION_RESET", -101 },
        LoadError {
            "ASubFrameChangesNothing", When::Settling, "F2", "net::ERR_CONNECTION_RESET", 0 },
        // The engine reports no load superseded by a newer one: an aborted
        // main-frame load (a download, a 204) is a failure as any other.
        LoadError {
            "AnAbortedLoadEndsTheCaptureToo", When::Settling, "T1", "net::ERR_ABORTED", -3 }),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
