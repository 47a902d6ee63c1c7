// Whole captures that succeed: what the session asks of the page on the
// wire, what it reports, and the file it writes.
#include "SessionBrowser.h"

#include <ostream>

using namespace sessiontest;

namespace {

// A 800 x 2000 page taken in one shot, call by call: the viewport before
// the load, measured, laid out at full size, quiet, back at the viewport,
// made whole as it stands then, measured again, captured, and our emulation
// undone.
TEST_F(SessionTest, SingleShotSendsTheWholeSequenceOnThePagesSession)
{
    Page& p = NewPage(800, 2000);
    const size_t created = transport.Sent.size();
    p.Capture->Start(Options(), TCaptureStart::Load);
    Run();

    const std::string viewport
        = R"(Emulation.setDeviceMetricsOverride {"width":800,"height":900,"deviceScaleFactor":1.0,"mobile":false})";
    EXPECT_EQ(Wire(p, created),
        (std::vector<std::string> { viewport, R"(Emulation.setScrollbarsHidden {"hidden":true})",
            R"(Page.navigate {"url":"http://127.0.0.1:8000/out.png"})", "Page.getLayoutMetrics {}",
            R"(Emulation.setDeviceMetricsOverride {"width":800,"height":2000,"deviceScaleFactor":1.0,"mobile":false,"dontSetVisibleSize":true})",
            "Runtime.evaluate <quiet>", viewport, "Runtime.evaluate <prepare>",
            "Page.getLayoutMetrics {}",
            R"(Page.captureScreenshot {"format":"png","fromSurface":true,"captureBeyondViewport":true,"optimizeForSpeed":true,"clip":{"x":0,"y":0,"width":800,"height":2000,"scale":1.0}})",
            R"(Emulation.setScrollbarsHidden {"hidden":false})",
            "Emulation.clearDeviceMetricsOverride {}" }));
    // Nothing of the capture went to the browser's own session.
    for (size_t i = created; i < transport.Sent.size(); ++i)
        EXPECT_EQ(transport.Sent[i].Session, "S1") << transport.Sent[i].Method;

    ASSERT_EQ(p.Finishes, 1);
    EXPECT_EQ(p.Failures, 0);
    EXPECT_EQ(p.Capture->State(), TCaptureState::Done);
    EXPECT_EQ(p.Statuses.front(), "1: Loading http://127.0.0.1:8000/out.png ...");
    EXPECT_EQ(
        p.LastStatus(), "5: Done: 800 x 2000 px, saved to " + Options().OutPath.toStdString());
    EXPECT_EQ(p.Finished.SavedPath, Options().OutPath);
    EXPECT_EQ(p.Finished.HttpStatus, 200);
    EXPECT_TRUE(p.Finished.NoteLines.isEmpty()) << p.Finished.NoteLines.toStdString();
    const QImage image = ReadImage(p.Finished.SavedPath);
    EXPECT_EQ(image.size(), QSize(800, 2000));
    EXPECT_EQ(Bands(image, 0), "R700 G700 B600");
    EXPECT_EQ(Bands(image, 799), "R700 G700 B600");
    EXPECT_TRUE(AllStill());
}

// An application shell measured one screen tall: made whole after the quiet
// wait, its scroller expanded to 4000 px, it is laid out at full size once
// more and waited for again (what the expansion brought into view loads),
// then taken at its new height; only once, whatever it measures then.
TEST_F(SessionTest, APageThatGrowsWhenMadeWholeIsLaidOutAtFullSizeOnceMore)
{
    Page& p = NewPage(800, 4000);
    p.Script["Page.getLayoutMetrics"] = {
        Result(
            R"({"cssContentSize":{"x":0,"y":0,"width":800,"height":900},"contentSize":{"x":0,"y":0,"width":800,"height":900}})")
    };
    p.Script["Runtime.evaluate"] = {
        kAsThePage,
        Result(
            R"({"result":{"type":"object","value":{"scroller":{"name":"div#app","from":900,"to":4000}}}})")
    };
    const size_t created = transport.Sent.size();
    p.Capture->Start(Options(), TCaptureStart::Load);
    Run();

    const std::string viewport
        = R"(Emulation.setDeviceMetricsOverride {"width":800,"height":900,"deviceScaleFactor":1.0,"mobile":false})";
    const auto fullSize = [](int height) {
        return R"(Emulation.setDeviceMetricsOverride {"width":800,"height":)"
            + std::to_string(height)
            + R"(,"deviceScaleFactor":1.0,"mobile":false,"dontSetVisibleSize":true})";
    };
    EXPECT_EQ(Wire(p, created),
        (std::vector<std::string> { viewport, R"(Emulation.setScrollbarsHidden {"hidden":true})",
            R"(Page.navigate {"url":"http://127.0.0.1:8000/out.png"})", "Page.getLayoutMetrics {}",
            fullSize(900), "Runtime.evaluate <quiet>", viewport, "Runtime.evaluate <prepare>",
            "Page.getLayoutMetrics {}", fullSize(4000), "Runtime.evaluate <quiet>", viewport,
            "Page.getLayoutMetrics {}",
            R"(Page.captureScreenshot {"format":"png","fromSurface":true,"captureBeyondViewport":true,"optimizeForSpeed":true,"clip":{"x":0,"y":0,"width":800,"height":4000,"scale":1.0}})",
            R"(Emulation.setScrollbarsHidden {"hidden":false})", "Runtime.evaluate <restore>",
            "Emulation.clearDeviceMetricsOverride {}" }));
    EXPECT_TRUE(p.LogHas(QStringLiteral(
        "PreparePage: the page grew from 900 to 4000 px -> laid out at full size again")));
    ASSERT_EQ(p.Finishes, 1);
    EXPECT_EQ(QSize(p.Finished.Width, p.Finished.Height), QSize(800, 4000));
    EXPECT_EQ(p.Finished.NoteLines,
        "NOTE: the page scrolls inside div#app -> expanded from 900 to 4000 px for the capture "
        "(the page itself does not scroll).\n");
}

// Past the 30000 px cap the full-size layout was as tall as the image can
// be: a page that grows further when made whole is not laid out again.
TEST_F(SessionTest, APageMadeWholePastTheHeightCapIsNotLaidOutAgain)
{
    Page& p = NewPage(800, 40000);
    p.Script["Page.getLayoutMetrics"] = {
        Result(
            R"({"cssContentSize":{"x":0,"y":0,"width":800,"height":35000},"contentSize":{"x":0,"y":0,"width":800,"height":35000}})")
    };
    p.Script["Runtime.evaluate"]
        = { kAsThePage, Result(R"({"result":{"type":"object","value":{"contentVisibility":3}}})") };
    p.Capture->Start(Options(), TCaptureStart::Load);
    Run();

    ASSERT_EQ(p.Finishes, 1);
    EXPECT_EQ(p.Finished.Height, 30000);
    EXPECT_EQ(Count(p, "Emulation.setDeviceMetricsOverride"), 3)
        << "the viewport twice, full size once";
    EXPECT_EQ(p.Log.filter(QStringLiteral("laid out at full size again")), QStringList());
}

struct WholeCapture {
    const char* name;
    int width; // the viewport asked
    bool fullPage;
    int pageWidth, pageHeight, stripe;
    int status; // the document's HTTP status
    QSize image; // the file's size
    int captureCalls;
    const char* clips; // the clips asked, "x,y,w,h" each
    const char* notes; // the result's short notes, "; " between them
};

inline void PrintTo(const WholeCapture& row, std::ostream* os)
{
    *os << row.name;
}

class WholeCaptures : public SessionTest, public ::testing::WithParamInterface<WholeCapture> { };

TEST_P(WholeCaptures, TheFileShowsThePageAsItIsDrawn)
{
    const WholeCapture& c = GetParam();
    Page& p = NewPage(c.pageWidth, c.pageHeight);
    p.Stripe = c.stripe;
    p.Status = c.status;
    TShotOptions options = Options(QStringLiteral("page.png"), c.width);
    options.FullPage = c.fullPage;
    p.Capture->Start(options, TCaptureStart::Load);
    Run();

    ASSERT_EQ(p.Finishes, 1) << p.LastStatus();
    EXPECT_EQ(p.Failures, 0);
    EXPECT_EQ(Count(p, "Page.captureScreenshot"), c.captureCalls);
    std::string clips;
    for (const Command& cmd : transport.Sent) {
        if (cmd.Method != "Page.captureScreenshot")
            continue;
        const QJsonObject clip = QJsonDocument::fromJson(QByteArray::fromStdString(cmd.Params))
                                     .object()
                                     .value(QLatin1String("clip"))
                                     .toObject();
        clips += (clips.empty() ? "" : " ")
            + QStringLiteral("%1,%2,%3,%4")
                  .arg(clip.value(QLatin1String("x")).toInt())
                  .arg(clip.value(QLatin1String("y")).toInt())
                  .arg(clip.value(QLatin1String("width")).toInt())
                  .arg(clip.value(QLatin1String("height")).toInt())
                  .toStdString();
    }
    EXPECT_EQ(clips, c.clips);
    EXPECT_EQ(p.Finished.Notes.join(QStringLiteral("; ")).toStdString(), c.notes);
    EXPECT_EQ(QSize(p.Finished.Width, p.Finished.Height), c.image);
    const QImage image = ReadImage(p.Finished.SavedPath);
    EXPECT_EQ(image.size(), c.image);
    EXPECT_EQ(Bands(image, 0), p.Bands(c.image.height()));
    EXPECT_EQ(Bands(image, image.width() - 1), p.Bands(c.image.height()));
    EXPECT_EQ(QImage::fromData(p.Finished.Png, "PNG").convertToFormat(QImage::Format_RGB32), image);
    EXPECT_TRUE(AllStill());
}

INSTANTIATE_TEST_SUITE_P(Table, WholeCaptures,
    ::testing::Values(WholeCapture { "OneShot", 800, true, 800, 2000, 700, 200, { 800, 2000 }, 1,
                          "0,0,800,2000", "" },
        // 2000 x 13000 is past one safe shot: slabs of 5000 rows, the last
        // cropped, the stripes running on across their seams.
        WholeCapture { "TallPageInSlabs", 2000, true, 2000, 13000, 3000, 200, { 2000, 13000 }, 3,
            "0,0,2000,5000 0,5000,2000,5000 0,10000,2000,5000", "" },
        WholeCapture {
            "ViewportOnly", 800, false, 800, 5000, 400, 200, { 800, 900 }, 1, "0,0,800,900", "" },
        WholeCapture { "WiderThanTheViewport", 800, true, 1000, 1500, 700, 200, { 1000, 1500 }, 1,
            "0,0,1000,1500", "the page laid out at 1000 px, not the 800 px asked" },
        WholeCapture { "AnErrorPageIsStillCaptured", 800, true, 800, 1000, 700, 404, { 800, 1000 },
            1, "0,0,800,1000", "the server answered HTTP status 404" }),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SessionTest, SlabsMoveTheBarOnAndStitchBeforeDone)
{
    Page& p = NewPage(2000, 13000);
    p.Capture->Start(Options(QStringLiteral("out.png"), 2000), TCaptureStart::Load);
    Run();
    ASSERT_EQ(p.Finishes, 1);
    EXPECT_EQ(p.Progress, (std::vector<int> { 65, 75, 85, 95 }));
    EXPECT_TRUE(p.LogHas(QStringLiteral("SendCaptureScreenshot: total 2000x13000 = 26M px exceeds "
                                        "SafeSingleShotPixels (10M px) -> CHUNKED capture: 3 "
                                        "slabs of 2000x5000 (shrink=0), slab budget 10M px")))
        << p.Log.filter(QStringLiteral("CHUNKED")).join('\n').toStdString();
    const std::vector<std::string> tail(p.Statuses.end() - 5, p.Statuses.end());
    EXPECT_EQ(tail,
        (std::vector<std::string> { "4: Capturing chunk 1/3 (2000 x 5000, y=0)...",
            "4: Capturing chunk 2/3 (2000 x 5000, y=5000)...",
            "4: Capturing chunk 3/3 (2000 x 5000, y=10000)...",
            "4: Stitching chunks into one image...",
            "5: Done: 2000 x 13000 px, saved to " + Options().OutPath.toStdString() }));
}

// The page is quiet only once the requests it has open have finished.
TEST_F(SessionTest, TheQuietWaitHoldsTheCaptureUntilARequestFinishes)
{
    Page& p = NewPage();
    p.Capture->Start(Options(), TCaptureStart::Load);
    Run([&] { return p.Capture->State() == TCaptureState::Settling; });
    PageEvent(&p, "Network.requestWillBeSent",
        R"({"requestId":"R7","frameId":"T1","type":"Image","request":{"url":"http://127.0.0.1:8000/big.jpg"}})");
    // A probe at once and one on each tick of the quiet wait; the page is
    // made whole only once it is quiet.
    Run([&] { return Count(p, "Runtime.evaluate") == 3; });
    EXPECT_EQ(Count(p, "Page.captureScreenshot"), 0);
    EXPECT_TRUE(p.Capture->Running());

    PageEvent(&p, "Network.loadingFinished", R"({"requestId":"R7"})");
    Run();

    ASSERT_EQ(p.Finishes, 1);
    // The third probe, sent at 500 ms, is answered after the request has finished.
    EXPECT_EQ(p.Log.filter(QStringLiteral("WaitForQuiet")),
        QStringList({ QStringLiteral("WaitForQuiet: waiting up to 10000 ms for requests, web "
                                     "fonts and images"),
            QStringLiteral("WaitForQuiet: page quiet after 500 ms") }));
}

} // namespace
