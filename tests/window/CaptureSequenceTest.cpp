// The capture sequence against the scripted browser: the whole full-page
// run step by step, the height cap and output size, viewport-only captures
// and the choice between one shot and slabs.
#include "CaptureSupport.h"

#include <QDir>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

namespace {

const QString kOverride = QStringLiteral("Emulation.setDeviceMetricsOverride");
const QString kScrollbars = QStringLiteral("Emulation.setScrollbarsHidden");
const QString kClear = QStringLiteral("Emulation.clearDeviceMetricsOverride");
const QString kMetrics = QStringLiteral("Page.getLayoutMetrics");
const QString kCapture = QStringLiteral("Page.captureScreenshot");

using CaptureSequence = CaptureTest;

std::string Override(int width, int height)
{
    return "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height)
        + ",\"deviceScaleFactor\":1.0,\"mobile\":false}";
}

std::string Capture(bool beyond, int width, int height)
{
    return std::string("{\"format\":\"png\",\"fromSurface\":true,\"captureBeyondViewport\":")
        + (beyond ? "true" : "false")
        + ",\"optimizeForSpeed\":true,\"clip\":{\"x\":0,\"y\":0,\"width\":" + std::to_string(width)
        + ",\"height\":" + std::to_string(height) + ",\"scale\":1.0}}";
}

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
// is in view; the page is then laid out at the viewport again before it is
// measured, so content sized to the viewport keeps its size, and the
// capture takes the page beyond the viewport.
TEST_F(CaptureSequence, FullPageRunStepByStep)
{
    TShotOptions options = AutoOptions();
    options.WaitMs = 500;
    TMainForm& f = ReadyForm(options);
    const auto status = [&] { return f.sbStatus->currentMessage(); };

    chromium->LoadEnd(options.Url);
    EXPECT_EQ(f.FCaptureMsgId, 110);
    ASSERT_EQ(chromium->devToolsCalls.size(), 2u);
    EXPECT_CALL_IS(0, 120, kOverride, Override(1440, 900));
    EXPECT_CALL_IS(1, 130, kScrollbars, R"({"hidden":true})");
    EXPECT_EQ(f.FStage, 2);
    EXPECT_EQ(f.FWaitLeftMs, 500);
    EXPECT_TRUE(f.FWaitTimer->isActive());
    chromium->Result(120, true, "{}");
    chromium->Result(130, true, "{}");
    EXPECT_EQ(f.FViewportMsgId, 0);
    EXPECT_TRUE(LogHas(QStringLiteral(
        "DevTools: Emulation.setDeviceMetricsOverride (viewport) done (success=1)")));

    // The settle wait, then the first measurement.
    f.WaitTimerTick();
    EXPECT_EQ(status(), QStringLiteral("Waiting for the page to settle... 250 ms left"));
    EXPECT_EQ(chromium->devToolsCalls.size(), 2u);
    f.WaitTimerTick();
    EXPECT_CALL_IS(2, 140, kMetrics, "{}");
    EXPECT_EQ(status(), QStringLiteral("Measuring the page size..."));
    EXPECT_EQ(f.FStage, 3);

    // The measured page is laid out whole.
    chromium->Result(140, true, MetricsJson(1440, 3000));
    EXPECT_CALL_IS(3, 150, kOverride, Override(1440, 3000));
    EXPECT_EQ(status(), QStringLiteral("Re-laying out the page at full size 1440 x 3000..."));
    EXPECT_EQ(f.FFullSizeMsgId, 150);

    // Its result: the 500 ms re-raster pause.
    chromium->Result(150, true, "{}");
    EXPECT_TRUE(LogHas(QStringLiteral(
        "DevTools: setDeviceMetricsOverride (full page) done (success=1), waiting for re-raster")));
    EXPECT_TRUE(f.FFullSizeApplied);
    EXPECT_FALSE(f.FViewportOverridden);
    EXPECT_EQ(f.FStage, 2);
    EXPECT_EQ(f.FWaitLeftMs, 500);
    EXPECT_TRUE(f.FWaitTimer->isActive());
    f.WaitTimerTick();
    EXPECT_EQ(chromium->devToolsCalls.size(), 4u);

    // Back to the requested viewport, measured as soon as the browser has
    // it (the measurement forces the re-layout); the scrollbars are hidden
    // already.
    f.WaitTimerTick();
    ASSERT_EQ(chromium->devToolsCalls.size(), 5u);
    EXPECT_CALL_IS(4, 160, kOverride, Override(1440, 900));
    EXPECT_EQ(status(), QStringLiteral("Re-laying out the page at viewport width 1440..."));
    EXPECT_FALSE(f.FWaitTimer->isActive());
    chromium->Result(160, true, "{}");
    EXPECT_CALL_IS(5, 170, kMetrics, "{}");

    // The second measurement decides: what the full-size layout loaded made
    // the page taller.
    chromium->Result(170, true, MetricsJson(1440, 3200));
    EXPECT_CALL_IS(6, 180, kCapture, Capture(true, 1440, 3200));
    EXPECT_EQ(chromium->devToolsCalls.size(), 7u) << "no second full-size re-layout";
    EXPECT_EQ(status(), QStringLiteral("Capturing image 1440 x 3200 px (100%)..."));
    EXPECT_EQ(f.FStage, 4);
    EXPECT_TRUE(LogHas(
        QStringLiteral("SendCaptureScreenshot: css=1440x3200, device=1440x3200 (= 1:1, ")
        + QString::fromUtf8("缩放已取消") + QStringLiteral("), attempt=1/3, chunk=0 | windowState=")
        + WindowStateName(f.windowState()) + QStringLiteral(", ") + f.GeometryText()));

    // The image arrives: it is written before the window hears of it.
    const QByteArray png = SmallPng(5, 4);
    chromium->Result(180, true, CaptureReply(png));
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

    StdoutCatcher out;
    DeliverPosted();
    EXPECT_EQ(out.Take(), ("OK " + options.OutPath + "\r\n").toUtf8());
    EXPECT_EQ(dispatched.shotReady, 1);
    EXPECT_EQ(exitCodes, std::vector<int> { 0 });
    EXPECT_EQ(status(), QStringLiteral("Done: 1440 x 3200 px, saved to ") + options.OutPath);
    EXPECT_EQ(f.FStage, 5);
    EXPECT_EQ(f.prgProgress->value(), 100);
    // The emulation is undone.
    ASSERT_EQ(chromium->devToolsCalls.size(), 9u);
    EXPECT_CALL_IS(7, 190, kScrollbars, R"({"hidden":false})");
    EXPECT_CALL_IS(8, 200, kClear, "{}");
}

// The output size: the height cap in full-page mode, the document width when
// it overflows the viewport, the requested viewport in viewport-only mode.
TEST_F(CaptureSequence, HeightCapAndOutputSize)
{
    struct Row {
        const char* name;
        bool fullPage;
        int pageWidth, pageHeight;
        int overrideWidth, overrideHeight; // 0: no full-size re-layout
        int shotWidth, shotHeight, truncatedFrom;
    } rows[] = {
        { "one pixel over the cap", true, 300, 30001, 1440, 30000, 300, 30000, 30001 },
        { "exactly the cap", true, 300, 30000, 1440, 30000, 300, 30000, 0 },
        { "document wider than the viewport", true, 1600, 3000, 1600, 3000, 1600, 3000, 0 },
        { "document narrower than the viewport", true, 1200, 3000, 1440, 3000, 1200, 3000, 0 },
        { "viewport only on a tall page", false, 1440, 40000, 0, 0, 1440, 900, 0 },
    };
    const QString cutLine = QStringLiteral(
        "SendCaptureScreenshot: page height 30001 exceeds MaxPageHeight 30000 -> height truncated, "
        "width kept at 100%");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TShotOptions options = AutoOptions(QString::fromUtf8(row.name) + ".png");
        options.FullPage = row.fullPage;
        TMainForm& f = ReadyForm(options);
        pageWidth = row.pageWidth;
        pageHeight = row.pageHeight;
        NewLogLines();
        chromium->LoadEnd(options.Url);
        StdoutCatcher out;
        Pump();
        const QByteArray printed = out.Take();
        EXPECT_EQ(exitCodes, std::vector<int> { 0 });
        EXPECT_TRUE(printed.endsWith(("OK " + options.OutPath + "\r\n").toUtf8()))
            << printed.data();

        std::vector<std::string> fullSize;
        for (const auto& call : chromium->CallsOf(kOverride))
            if (call.params != Override(1440, 900))
                fullSize.push_back(call.params);
        if (row.overrideWidth > 0)
            EXPECT_EQ(fullSize,
                std::vector<std::string> { Override(row.overrideWidth, row.overrideHeight) });
        else
            EXPECT_TRUE(fullSize.empty());
        const auto captures = chromium->CallsOf(kCapture);
        ASSERT_EQ(captures.size(), 1u);
        EXPECT_EQ(captures[0].params, Capture(row.fullPage, row.shotWidth, row.shotHeight));
        EXPECT_EQ(f.FShotWidth, row.shotWidth);
        EXPECT_EQ(f.FShotHeight, row.shotHeight);
        EXPECT_EQ(f.FTruncatedFrom, row.truncatedFrom);
        EXPECT_EQ(NewLogLines().contains(cutLine), row.truncatedFrom == 30001);
        // A viewport-only capture leaves the viewport override in place.
        EXPECT_EQ(chromium->CallsOf(kClear).size(), row.fullPage ? 1u : 0u);
        form.reset();
        exitCodes.clear();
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
        { "automated, 10,080,000 pixels", true, true, 1440, 900, 1440, 7000, 3 },
        { "interactive, 10,080,000 pixels", false, true, 1440, 900, 1440, 7000, 3 },
        { "exactly 10,000,000 pixels", true, true, 1440, 900, 2000, 5000, 1 },
        { "viewport only, 4000 x 3000", true, false, 4000, 3000, 4000, 9000, 1 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TShotOptions options = AutoOptions(QString::fromUtf8(row.name) + ".png");
        options.AutoMode = row.autoMode;
        options.FullPage = row.fullPage;
        options.Width = row.width;
        options.Height = row.height;
        TMainForm& f = ReadyForm(options);
        pageWidth = row.pageWidth;
        pageHeight = row.pageHeight;
        StdoutCatcher out;
        if (row.autoMode)
            chromium->LoadEnd(options.Url);
        else
            StartCapture();
        Pump();
        const QByteArray printed = out.Take();
        const auto captures = chromium->CallsOf(kCapture);
        EXPECT_EQ(captures.size(), row.captures);
        EXPECT_EQ(f.FChunked, row.captures > 1);
        EXPECT_EQ(f.FStage, 5);
        EXPECT_TRUE(f.FErrorText.isEmpty()) << f.FErrorText.toStdString();
        EXPECT_TRUE(messages.isEmpty());
        const QSize size
            = row.fullPage ? QSize(row.pageWidth, row.pageHeight) : QSize(row.width, row.height);
        EXPECT_EQ(
            QImage::fromData(f.FPngBytes, "PNG").size(), row.captures > 1 ? size : QSize(4, 3))
            << "slabs are stitched to the page's size";
        if (row.autoMode) {
            EXPECT_EQ(exitCodes, std::vector<int> { 0 });
            EXPECT_TRUE(printed.endsWith(("OK " + options.OutPath + "\r\n").toUtf8()))
                << printed.data();
        } else {
            EXPECT_TRUE(exitCodes.empty());
            QFile::remove(f.FSavedPath); // the interactive run writes into "shots"
        }
        form.reset();
        exitCodes.clear();
        messages.clear();
        captureCalls = 0;
    }
}

} // namespace
