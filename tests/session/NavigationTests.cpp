// A page that moves to another document while it is captured: the capture
// starts again on the new document, never mixing the two, and gives up on a
// page that keeps moving or whose new document never loads.
#include "SessionBrowser.h"

using namespace sessiontest;

namespace {

const std::string kMoved = "http://127.0.0.1:8000/moved";

int Restarts(const Page& p)
{
    int n = 0;
    for (const QString& line : p.Log)
        n += line.startsWith(QLatin1String("PageNavigated: the page moved to"));
    return n;
}

// The old document's second slab is on its way when the page moves; its
// answer, a blue picture, comes after the new document has loaded.
TEST_F(SessionTest, APageThatMovesBetweenSlabsIsCapturedWholeAsTheNewPage)
{
    Page& p = NewPage(2000, 13000); // slabs of 5000 rows
    p.Script["Page.captureScreenshot"] = { kAsThePage, kHold };
    p.Capture->Start(Options(QStringLiteral("out.png"), 2000), TCaptureStart::Load);
    Run([&] { return Count(p, "Page.captureScreenshot") == 2; });
    ASSERT_TRUE(p.LogHas(QStringLiteral("DevTools: chunk 1/3 captured (y=0)")));

    // The new document is shorter and striped otherwise.
    p.Height = 9000;
    p.Stripe = 1000;
    const size_t movedAt = transport.Sent.size();
    LoadEvents(p, kMoved);
    // At once, before anything else: the new document is laid out at the viewport.
    const std::vector<std::string> after = Wire(p, movedAt);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front().rfind("Emulation.setDeviceMetricsOverride", 0), 0u) << after.front();

    Run([&] { return Count(p, "Page.captureScreenshot") == 3; });
    Release(Result(ScreenshotResult(SolidPng(2000, 5000, qRgb(0, 0, 255)))));
    Run();

    EXPECT_EQ(p.Failures, 0) << p.Failed.Reason.toStdString();
    ASSERT_EQ(p.Finishes, 1);
    const QImage image = ReadImage(p.Finished.SavedPath);
    EXPECT_EQ(image.height(), 9000);
    EXPECT_EQ(Bands(image, 0), p.Bands(9000));
    EXPECT_EQ(Restarts(p), 1);
    EXPECT_TRUE(AllStill());
}

// A move within the document (a history change, an anchor) is the same page.
TEST_F(SessionTest, AMoveWithinThePageGoesOnWithTheCapture)
{
    Page& p = NewPage(2000, 13000);
    p.Capture->Start(Options(QStringLiteral("out.png"), 2000), TCaptureStart::Load);
    Run([&] { return p.LogHas(QStringLiteral("DevTools: chunk 1/3 captured (y=0)")); });
    PageEvent(&p, "Page.navigatedWithinDocument",
        R"({"frameId":")" + p.Target + R"(","url":"http://127.0.0.1:8000/out.png#two"})");
    Run();

    ASSERT_EQ(p.Finishes, 1) << p.LastStatus();
    EXPECT_EQ(Count(p, "Page.captureScreenshot"), 3);
    EXPECT_EQ(Restarts(p), 0);
}

struct KeepsMoving {
    const char* Name;
    int Moves; // new documents that load, one a capture
    bool LastLoads; // the last new document fires its load
    std::string Reason;
    int Restarts;
};

class NavigationGivesUp : public SessionTest, public ::testing::WithParamInterface<KeepsMoving> { };

TEST_P(NavigationGivesUp, WithExitFourAndItsReason)
{
    const KeepsMoving& row = GetParam();
    Page& p = NewPage(800, 2000);
    p.Script["Page.captureScreenshot"] = { kHold, kHold, kHold };
    TShotOptions options = Options();
    options.Shaping.TimeoutSeconds = 5;
    p.Capture->Start(options, TCaptureStart::Load);
    uint32_t lastMove = 0;
    for (int move = 1; move <= row.Moves; ++move) {
        Run([&] { return Count(p, "Page.captureScreenshot") == move; });
        ASSERT_EQ(p.Failures, 0) << "move " << move << ": " << p.Failed.Reason.toStdString();
        lastMove = now;
        if (move == row.Moves && !row.LastLoads) {
            PageEvent(&p, "Page.frameNavigated",
                R"({"frame":{"id":")" + p.Target + R"(","loaderId":"L99","url":")" + kMoved
                    + R"("}})");
        } else {
            LoadEvents(p, kMoved + std::to_string(move));
        }
    }
    Run();

    ASSERT_EQ(p.Failures, 1);
    EXPECT_EQ(p.Finishes, 0);
    EXPECT_EQ(p.Failed.ExitCode, ecCaptureFailed);
    EXPECT_EQ(p.Failed.Reason.toStdString(), row.Reason);
    EXPECT_EQ(Restarts(p), row.Restarts);
    if (!row.LastLoads) {
        EXPECT_EQ(p.FailedAt - lastMove, 5000u); // the page-load budget, not the call bound
    }
    EXPECT_FALSE(QFile::exists(options.OutPath));
    EXPECT_TRUE(AllStill());
}

INSTANTIATE_TEST_SUITE_P(Table, NavigationGivesUp,
    ::testing::Values(
        KeepsMoving { "ThePageKeepsNavigating", 3, true, "the page kept navigating", 2 },
        KeepsMoving { "TheNewPageNeverLoads", 1, false,
            "the page moved during the capture and its new page did not load within 5 s", 1 }),
    [](const auto& row) { return std::string(row.param.Name); });

} // namespace
