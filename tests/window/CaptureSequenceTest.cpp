// The capture sequence against the scripted browser: the whole full-page
// run step by step, the height cap and output size, viewport-only captures
// and the choice between one shot and slabs.
#include "CaptureRun.h"
#include "PageScripts.h"

#include <QDir>
#include <QImageReader>

namespace {

using CaptureSequence = CaptureRun;

#define EXPECT_CALL_IS(index, id_, method_, params_)                                               \
    do {                                                                                           \
        ASSERT_GT(chromium->devToolsCalls.size(), size_t(index));                                  \
        const auto& call_ = chromium->devToolsCalls[index];                                        \
        EXPECT_EQ(call_.id, id_);                                                                  \
        EXPECT_EQ(call_.method, method_);                                                          \
        EXPECT_EQ(call_.params, params_);                                                          \
    } while (0)

// The automated run of a 1440 x 3000 page, one DevTools reply and one
// timer tick at a time. The full-size layout loads what only shows when it
// is in view; once the page is quiet it is laid out at the viewport again,
// made whole (its sections rendered) as it stands then and measured, so
// content sized to the viewport keeps its size. Taller now than its
// full-size layout, it is laid out at full size once more and waited for,
// and the capture takes the page beyond the viewport.
TEST_F(CaptureSequence, FullPageRunStepByStep)
{
    TShotOptions options = AutoOptions();
    options.WaitMs = 500;
    AutoRun(options);
    const QString settling = QStringLiteral("Waiting for the page to settle... %1 ms left");

    Start();
    ASSERT_EQ(chromium->devToolsCalls.size(), 2u);
    EXPECT_CALL_IS(0, 120, kOverride, Override(1440, 900));
    EXPECT_CALL_IS(1, 130, kScrollbars, R"({"hidden":true})");
    EXPECT_EQ(Status(), QStringLiteral("Page loaded. Waiting 500 ms for lazy content..."));
    EXPECT_EQ(Progress(), 45);
    EXPECT_TRUE(Running("tmrWait"));
    chromium->Result(120, true, "{}");
    chromium->Result(130, true, "{}");
    EXPECT_TRUE(LogHas(QStringLiteral(
        "DevTools: Emulation.setDeviceMetricsOverride (viewport) done (success=1)")));
    NewLogLines();
    chromium->Result(120, true, "{}");
    EXPECT_TRUE(NewLogLines().isEmpty()) << "the override is no longer waited for";

    // The settle wait, then the page is measured as it loaded.
    Tick("tmrWait");
    EXPECT_EQ(Status(), settling.arg(250));
    EXPECT_EQ(chromium->devToolsCalls.size(), 2u);
    Tick("tmrWait");
    EXPECT_CALL_IS(2, 140, kMetrics, "{}");
    EXPECT_EQ(Status(), QStringLiteral("Measuring the page size..."));
    EXPECT_EQ(Progress(), 65);

    // The measured page is laid out whole.
    chromium->Result(140, true, MetricsJson(1440, 3000));
    EXPECT_CALL_IS(3, 150, kOverride, FullSize(1440, 3000));
    EXPECT_EQ(Status(), QStringLiteral("Re-laying out the page at full size 1440 x 3000..."));
    EXPECT_EQ(Progress(), 65);

    // Its result: the 500 ms re-raster pause.
    chromium->Result(150, true, "{}");
    EXPECT_TRUE(LogHas(QStringLiteral(
        "DevTools: setDeviceMetricsOverride (full page) done (success=1), waiting for re-raster")));
    EXPECT_TRUE(Running("tmrWait"));
    Tick("tmrWait");
    // A pause keeps its step's text: only the settle wait counts down.
    EXPECT_EQ(Status(), QStringLiteral("Re-laying out the page at full size 1440 x 3000..."));
    EXPECT_EQ(chromium->devToolsCalls.size(), 4u);

    // Then what the full-size layout asked for has to arrive: the page still
    // loads an image and the browser has a request in flight.
    Tick("tmrWait");
    EXPECT_CALL_IS(4, 160, kEvaluate, EvaluateParams(QuietProbeScript())->ToJson());
    EXPECT_TRUE(LogHas(
        QStringLiteral("WaitForQuiet: waiting up to 10000 ms for requests, web fonts and images")));
    chromium->requestsInFlight = QStringList { QStringLiteral("http://127.0.0.1:8000/a.png") };
    chromium->Result(160, true,
        R"({"result":{"type":"object","value":{"fonts":false,"images":1,"urls":["http://127.0.0.1:8000/a.png"]}}})");
    EXPECT_EQ(chromium->askedMaxAge, 3000) << "older requests do not hold the capture";
    EXPECT_EQ(Status(),
        QStringLiteral(
            "Waiting for the page to finish loading: 1 request, 1 image... 10000 ms left"));
    EXPECT_EQ(Progress(), 45);
    EXPECT_EQ(chromium->devToolsCalls.size(), 5u);
    Tick("tmrQuiet"); // the next look
    EXPECT_CALL_IS(5, 170, kEvaluate, EvaluateParams(QuietProbeScript())->ToJson());
    chromium->requestsInFlight.clear();
    chromium->Result(
        170, true, R"({"result":{"type":"object","value":{"fonts":false,"images":0}}})");
    EXPECT_TRUE(LogHas(QStringLiteral("WaitForQuiet: page quiet after 250 ms")));

    // Back to the requested viewport; as soon as the browser has it the page
    // is made whole as it stands now; the scrollbars are hidden already.
    ASSERT_EQ(chromium->devToolsCalls.size(), 7u);
    EXPECT_CALL_IS(6, 180, kOverride, Override(1440, 900));
    EXPECT_EQ(Status(), QStringLiteral("Re-laying out the page at viewport width 1440..."));
    EXPECT_FALSE(Running("tmrWait"));
    chromium->Result(180, true, "{}");
    EXPECT_CALL_IS(7, 190, kEvaluate, EvaluateParams(PreparePageScript())->ToJson());
    EXPECT_EQ(Status(), QStringLiteral("Preparing the page for a full capture..."));
    EXPECT_EQ(Progress(), 65);
    chromium->Result(190, true, R"({"result":{"type":"object","value":{"contentVisibility":2}}})");
    EXPECT_TRUE(LogHas(QStringLiteral(
        "PreparePage: 2 elements with content-visibility:auto rendered visible for the capture")));
    // Measured in that state (the measurement forces the re-layout).
    EXPECT_CALL_IS(8, 200, kMetrics, "{}");
    EXPECT_EQ(Status(), QStringLiteral("Measuring the page size..."));

    // What the full-size layout loaded and the rendered sections made the
    // page taller: laid out whole once more, paused for and waited for.
    chromium->Result(200, true, MetricsJson(1440, 3200));
    EXPECT_TRUE(LogHas(
        QStringLiteral("PreparePage: the page grew from 3000 to 3200 px -> laid out at full size "
                       "again")));
    EXPECT_CALL_IS(9, 210, kOverride, FullSize(1440, 3200));
    EXPECT_EQ(Status(), QStringLiteral("Re-laying out the page at full size 1440 x 3200..."));
    chromium->Result(210, true, "{}");
    Tick("tmrWait");
    EXPECT_EQ(chromium->devToolsCalls.size(), 10u);
    Tick("tmrWait");
    EXPECT_CALL_IS(10, 220, kEvaluate, EvaluateParams(QuietProbeScript())->ToJson());
    chromium->Result(
        220, true, R"({"result":{"type":"object","value":{"fonts":false,"images":0}}})");
    EXPECT_TRUE(LogHas(QStringLiteral("WaitForQuiet: page quiet after 0 ms")));
    EXPECT_CALL_IS(11, 230, kOverride, Override(1440, 900));
    chromium->Result(230, true, "{}");
    EXPECT_CALL_IS(12, 240, kMetrics, "{}");

    // The last measurement decides; the page is prepared only once.
    chromium->Result(240, true, MetricsJson(1440, 3200));
    EXPECT_CALL_IS(13, 250, kCapture, Clip(true, 0, 1440, 3200));
    EXPECT_EQ(chromium->devToolsCalls.size(), 14u) << "no third full-size re-layout";
    EXPECT_EQ(Status(), QStringLiteral("Capturing image 1440 x 3200 px (100%)..."));
    EXPECT_EQ(Progress(), 85);
    EXPECT_TRUE(
        LogHas(QStringLiteral("SendCaptureScreenshot: css=1440x3200, device=1440x3200 (= 1:1, ")
            + QString::fromUtf8("缩放已取消")
            + QStringLiteral("), attempt=1/3, chunk=0 | windowState=none, no window")));

    // The image arrives: it is written on the delivery worker before the
    // window hears of it.
    const QByteArray png = SmallPng(1440, 3200);
    chromium->Result(250, true, CaptureReply(png));
    EXPECT_TRUE(Session()->WaitForDelivery());
    QCoreApplication::sendPostedEvents(Session(), 0);
    EXPECT_TRUE(
        LogHas(QStringLiteral("DevTools: capture ok, png bytes=%1, css=1440x3200, output=100% (")
                   .arg(png.size())
            + QString::fromUtf8("缩放已取消") + QStringLiteral(")")));
    QFile file(options.OutPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(Pixels(file.readAll()), Pixels(png));
    EXPECT_TRUE(QDir(AppFolder() + QStringLiteral("shots")).exists())
        << "the default folder is made even when --out is given";
    EXPECT_TRUE(exitCodes.empty());
    EXPECT_TRUE(standardOutput.isEmpty());

    DeliverPosted();
    EXPECT_EQ(standardOutput, "OK " + options.OutPath + "\n");
    EXPECT_EQ(dispatched.shotReady, 1);
    EXPECT_EQ(exitCodes, std::vector<int> { 0 });
    EXPECT_EQ(Status(), QStringLiteral("Done: 1440 x 3200 px, saved to ") + options.OutPath);
    EXPECT_EQ(Progress(), 100);
    // The emulation is undone, and the page's own styles are put back.
    ASSERT_EQ(chromium->devToolsCalls.size(), 17u);
    EXPECT_CALL_IS(14, 260, kScrollbars, R"({"hidden":false})");
    EXPECT_CALL_IS(15, 270, kEvaluate, EvaluateParams(RestorePageScript())->ToJson());
    EXPECT_CALL_IS(16, 280, kClear, "{}");
}

// The output size: the height cap and the safe width in full-page mode, the
// document width when it overflows the viewport, the requested viewport in
// viewport-only mode.
TEST_F(CaptureSequence, HeightCapAndOutputSize)
{
    struct Row {
        const char* name;
        bool fullPage;
        int pageWidth, pageHeight;
        int overrideWidth, overrideHeight; // 0: no full-size re-layout
        int shotWidth, shotHeight;
        bool cut, widthCut;
    } rows[] = {
        { "one pixel over the cap", true, 300, 30001, 1440, 30000, 300, 30000, true, false },
        { "exactly the cap", true, 300, 30000, 1440, 30000, 300, 30000, false, false },
        { "document wider than the viewport", true, 1600, 3000, 1600, 3000, 1600, 3000, false,
            false },
        { "document narrower than the viewport", true, 1200, 3000, 1440, 3000, 1200, 3000, false,
            false },
        { "viewport only on a tall page", false, 1440, 40000, 0, 0, 1440, 900, false, false },
        { "one column past the safe width", true, 15626, 600, 15625, 600, 15625, 600, false, true },
        { "three million wide", true, 3000000, 600, 15625, 600, 15625, 600, false, true },
        { "viewport only on a very wide page", false, 3000000, 600, 0, 0, 1440, 900, false, false },
    };
    const QString cutLine = QStringLiteral(
        "SendCaptureScreenshot: page height 30001 exceeds MaxPageHeight 30000 -> height truncated, "
        "width kept at 100%");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TShotOptions options = AutoOptions(QString::fromUtf8(row.name) + ".png");
        options.FullPage = row.fullPage;
        AutoRun(options);
        pageWidth = row.pageWidth;
        pageHeight = row.pageHeight;
        Start();
        Run();
        EXPECT_EQ(exitCodes, std::vector<int> { 0 });
        EXPECT_TRUE(standardOutput.endsWith("OK " + options.OutPath + "\n"))
            << standardOutput.toStdString();

        std::vector<std::string> fullSize;
        for (const auto& call : chromium->CallsOf(kOverride))
            if (call.params != Override(1440, 900))
                fullSize.push_back(call.params);
        if (row.overrideWidth > 0)
            EXPECT_EQ(fullSize,
                std::vector<std::string> { FullSize(row.overrideWidth, row.overrideHeight) });
        else
            EXPECT_TRUE(fullSize.empty());
        const auto captures = chromium->CallsOf(kCapture);
        ASSERT_EQ(captures.size(), 1u);
        EXPECT_EQ(captures[0].params, Clip(row.fullPage, 0, row.shotWidth, row.shotHeight));
        EXPECT_TRUE(Status().startsWith(
            QStringLiteral("Done: %1 x %2 px").arg(row.shotWidth).arg(row.shotHeight)))
            << Status().toStdString();
        EXPECT_EQ(SavedPath(), options.OutPath);
        const QStringList log = NewLogLines();
        EXPECT_EQ(log.contains(cutLine), row.cut);
        EXPECT_EQ(standardOutput.contains(QStringLiteral("NOTE: page height")), row.cut);
        const QString widthCutLine
            = QStringLiteral("SendCaptureScreenshot: page width %1 exceeds the safe width 15625 "
                             "-> width cut, height not scaled (100%)")
                  .arg(row.pageWidth);
        EXPECT_EQ(log.contains(widthCutLine), row.widthCut);
        EXPECT_EQ(standardOutput.contains(QStringLiteral("NOTE: page width")), row.widthCut);
        // A viewport-only capture leaves the viewport override in place.
        EXPECT_EQ(chromium->CallsOf(kClear).size(), row.fullPage ? 1u : 0u);
    }
}

// One capture carries at most 10,000,000 pixels: a larger full page is
// taken in slabs, interactively as in the automated run; a viewport-only
// capture is always one shot.
TEST_F(CaptureSequence, OneShotUpToTenMillionPixelsThenSlabs)
{
    struct Row {
        const char* name;
        bool autoMode, fullPage;
        int width, height; // the requested viewport
        int pageWidth, pageHeight;
        size_t captures;
    } rows[] = {
        { "automated, 10,080,000 pixels", true, true, 1440, 900, 1440, 7000, 2 },
        { "interactive, 10,080,000 pixels", false, true, 1440, 900, 1440, 7000, 2 },
        { "exactly 10,000,000 pixels", true, true, 1440, 900, 2000, 5000, 1 },
        { "viewport only, 4000 x 3000", true, false, 4000, 3000, 4000, 9000, 1 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TShotOptions options
            = row.autoMode ? AutoOptions(QString::fromUtf8(row.name) + ".png") : Typed();
        options.FullPage = row.fullPage;
        options.Width = row.width;
        options.Height = row.height;
        if (row.autoMode)
            AutoRun(options);
        else
            Interactive(options);
        pageWidth = row.pageWidth;
        pageHeight = row.pageHeight;
        Start();
        Run();
        const auto captures = chromium->CallsOf(kCapture);
        EXPECT_EQ(captures.size(), row.captures);
        EXPECT_EQ(NewLogLines().filter(QStringLiteral("-> CHUNKED capture: ")).isEmpty(),
            row.captures == 1);
        EXPECT_EQ(Progress(), 100);
        EXPECT_TRUE(messages.isEmpty());
        const QSize size
            = row.fullPage ? QSize(row.pageWidth, row.pageHeight) : QSize(row.width, row.height);
        EXPECT_TRUE(Status().startsWith(
            QStringLiteral("Done: %1 x %2 px").arg(size.width()).arg(size.height())))
            << Status().toStdString();
        EXPECT_FALSE(SavedPath().isEmpty());
        EXPECT_EQ(QImageReader(SavedPath()).size(), size)
            << "slabs are stitched to the page's size; one shot is the browser's image";
        if (row.autoMode) {
            EXPECT_EQ(SavedPath(), options.OutPath);
            EXPECT_EQ(exitCodes, std::vector<int> { 0 });
            EXPECT_TRUE(standardOutput.endsWith("OK " + options.OutPath + "\n"))
                << standardOutput.toStdString();
        } else {
            EXPECT_TRUE(exitCodes.empty());
            EXPECT_TRUE(standardOutput.isEmpty());
        }
    }
}

} // namespace

// A Capture refused while another capture runs leaves that capture as it was
// asked: its width, its mode and its page.
TEST_F(CaptureSequence, ARefusedCaptureLeavesTheRunningOneAsAsked)
{
    TShotOptions typed = Typed();
    typed.Width = 1024;
    Interactive(typed);
    pageWidth = 1024;
    Start();
    const int id = Run(kCapture);
    ASSERT_NE(id, 0);
    edtUrl()->setText(QString());
    btnShot()->click();
    EXPECT_EQ(messages, QStringList { QStringLiteral("Please enter a URL.") });
    Reply(true, kFitting);
    Run();
    EXPECT_TRUE(Status().startsWith(QStringLiteral("Done: 1024 x 3000 px, saved to ")))
        << Status().toStdString();
}

// The browser hides its scrollbars only at its next layout at another size.
// A viewport-only capture in the window hides them, then lays the page out
// one row taller and back before it measures; a full-page capture (its
// full-size layout does it) and an automated run (its browser draws none)
// need no such step.
TEST_F(CaptureSequence, AViewportOnlyCaptureInTheWindowLaysOutOnceMoreToHideTheScrollbars)
{
    const struct {
        const char* name;
        bool automated, fullPage, extraLayout;
    } rows[] = {
        { "window, viewport only", false, false, true },
        { "window, full page", false, true, false },
        { "automated, viewport only", true, false, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TShotOptions options
            = row.automated ? AutoOptions(QString::fromUtf8(row.name) + ".png") : Typed();
        options.FullPage = row.fullPage;
        if (row.automated)
            AutoRun(options);
        else
            Interactive(options);
        Start();
        Run();
        std::vector<std::string>
            before; // the layouts and the scrollbar calls before the first measurement
        for (const auto& call : chromium->devToolsCalls) {
            if (call.method == kMetrics)
                break;
            if (call.method == kOverride || call.method == kScrollbars)
                before.push_back(call.params);
        }
        const std::vector<std::string> expected = row.extraLayout
            ? std::vector<std::string> { R"({"hidden":true})", Override(1440, 901),
                  Override(1440, 900) }
            : std::vector<std::string> { Override(1440, 900), R"({"hidden":true})" };
        EXPECT_EQ(before, expected);
        EXPECT_EQ(chromium->CallsOf(kCapture).size(), 1u);
    }
}
