// The DevTools call layer as the browser sees it: message ids, parameters,
// the emulation the window applies and undoes, and which results it takes.
#include "CaptureRun.h"

#include <QLabel>
#include <QPixmap>

namespace {

using DevToolsCalls = CaptureRun;

// The next id after this one, as the window counts.
int NextId(int id)
{
    return id + 10 > 60000 ? 100 : id + 10;
}

TEST_F(DevToolsCalls, IdsStartAt110AndWrapAfter60000)
{
    AutoRun(AutoOptions());
    Start();
    // The first capture's reset has taken 110.
    ASSERT_EQ(chromium->devToolsCalls.size(), 2u);
    EXPECT_EQ(chromium->devToolsCalls[0].id, 120);
    EXPECT_EQ(chromium->devToolsCalls[0].method, kOverride);
    EXPECT_EQ(chromium->devToolsCalls[0].params,
        R"({"width":1440,"height":900,"deviceScaleFactor":1.0,"mobile":false})");
    EXPECT_EQ(chromium->devToolsCalls[1].id, 130);
    EXPECT_EQ(chromium->devToolsCalls[1].method, kScrollbars);
    EXPECT_EQ(chromium->devToolsCalls[1].params, R"({"hidden":true})");
    ExpectInOrder(NewLogLines(),
        { QStringLiteral("SendViewportOverride: sending [1440x900], id=120"),
            QStringLiteral("SendScrollbarsHidden: hidden=1 (id=130)"),
            QStringLiteral("SendViewportOverride: sent, viewport = 1440x900, "
                           "deviceScaleFactor=1.0, mobile=0 (desktop)") });
    // The viewport counts as set when sent, not when acknowledged: after the
    // settle wait the page is measured without a second override.
    Tick("tmrWait", 6);
    ASSERT_EQ(chromium->devToolsCalls.size(), 3u);
    EXPECT_EQ(chromium->devToolsCalls[2].id, 140);
    EXPECT_EQ(chromium->devToolsCalls[2].method, kMetrics);

    // Each Capture of the loaded page takes three ids (its reset, the
    // viewport, the scrollbars) until they run past 60000.
    Interactive();
    Start();
    for (int i = 0; i < 2100; ++i)
        btnShot()->click();
    const auto& calls = chromium->devToolsCalls;
    int wraps = 0;
    for (size_t i = 1; i < calls.size(); ++i) {
        const int before = calls[i - 1].id, id = calls[i].id;
        EXPECT_TRUE(id == NextId(before) || id == NextId(NextId(before))) << before << " -> " << id;
        EXPECT_GE(id, 100);
        EXPECT_LE(id, 60000);
        wraps += id < before;
        if (HasFailure())
            break;
    }
    EXPECT_EQ(wraps, 1);
}

TEST_F(DevToolsCalls, ViewportOverrideNeedsASizeAndALivePage)
{
    struct Row {
        const char* name;
        int width, height;
        bool initialized, hasBrowser;
    } rows[] = {
        { "zero width", 0, 900, true, true },
        { "zero height", 1440, 0, true, true },
        { "browser not initialised", 1440, 900, false, true },
        { "no browser yet", 1440, 900, true, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TShotOptions options = AutoOptions();
        options.Width = row.width;
        options.Height = row.height;
        options.WaitMs = 0;
        AutoRun(options);
        chromium->initialized = row.initialized;
        chromium->hasBrowser = row.hasBrowser;
        Start();
        // Without a viewport set, every measuring step tries to set it again.
        Tick("tmrWait", 4);
        EXPECT_TRUE(chromium->devToolsCalls.empty());
        EXPECT_TRUE(LogLines().filter(QStringLiteral("SendViewportOverride: sending")).isEmpty());
    }
}

// The scrollbars are hidden with the first viewport override only, though
// the full-page run sets the viewport twice, and shown again at the end.
TEST_F(DevToolsCalls, ScrollbarsAreSentOnlyWhenTheyChange)
{
    AutoRun(AutoOptions());
    Start();
    Run();
    ASSERT_EQ(exitCodes, std::vector<int> { 0 });
    EXPECT_EQ(chromium->CallsOf(kOverride).size(), 3u);
    const auto scrollbars = chromium->CallsOf(kScrollbars);
    ASSERT_EQ(scrollbars.size(), 2u);
    EXPECT_EQ(scrollbars[0].params, R"({"hidden":true})");
    EXPECT_EQ(scrollbars[1].params, R"({"hidden":false})");
    EXPECT_EQ(LogLines().filter(QStringLiteral("SendScrollbarsHidden: ")),
        (QStringList { QStringLiteral("SendScrollbarsHidden: hidden=1 (id=130)"),
            QStringLiteral("SendScrollbarsHidden: hidden=0 (id=%1)").arg(scrollbars[1].id) }));
}

// After a viewport-only capture the viewport override stays, so a retry
// measures at once; after a full-page one the browser goes back to its own
// size, and a retry lays the page out at the viewport again first.
TEST_F(DevToolsCalls, ClearUndoesOnlyTheFullSizeLayout)
{
    struct Row {
        const char* name;
        bool fullPage;
        std::vector<QString> end; // the calls after the capture
        std::vector<QString> retry; // the calls from a failed capture's on
    } rows[] = {
        { "viewport only", false, { kScrollbars }, { kCapture, kMetrics, kCapture } },
        { "full page", true, { kScrollbars, kClear },
            { kCapture, kScrollbars, kClear, kOverride, kScrollbars, kMetrics } },
    };
    // At most count methods, from the first call of `from` on, or from the
    // call after its last one.
    const auto methodsFrom = [this](const QString& from, bool last, size_t count) {
        std::vector<QString> methods;
        for (const auto& call : chromium->devToolsCalls)
            methods.push_back(call.method);
        auto at = std::find(methods.begin(), methods.end(), from);
        if (last)
            at = std::find(methods.rbegin(), methods.rend(), from).base();
        methods.erase(methods.begin(), at);
        methods.resize(std::min(methods.size(), count));
        return methods;
    };
    const std::string good = kFitting;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TShotOptions options = AutoOptions(QString::fromUtf8(row.name) + ".png");
        options.FullPage = row.fullPage;
        AutoRun(options);
        Start();
        Run();
        ASSERT_EQ(exitCodes, std::vector<int> { 0 });
        EXPECT_EQ(methodsFrom(kCapture, true, 10), row.end);
        EXPECT_EQ(LastCall().params, row.fullPage ? "{}" : R"({"hidden":false})");
        if (row.fullPage) {
            EXPECT_EQ(chromium->devToolsCalls.end()[-2].params, R"({"hidden":false})");
            // Its answer is taken once (it comes while the image is being
            // written); a second one is nobody's.
            EXPECT_EQ(NewLogLines().filter(QStringLiteral("clearDeviceMetricsOverride")).last(),
                QStringLiteral("DevTools: clearDeviceMetricsOverride done (success=1)"));
            chromium->Result(LastCall().id, true, "{}");
            EXPECT_TRUE(NewLogLines().isEmpty());
        }

        AutoRun(options);
        captureReply = [&good](int n) { return std::make_pair(true, n ? good : "{}"); };
        Start();
        Run();
        ASSERT_EQ(exitCodes, std::vector<int> { 0 });
        EXPECT_EQ(methodsFrom(kCapture, false, row.retry.size()), row.retry);
    }
}

// The measurement: the CSS content size, the device one when that is all
// there is, and the requested viewport when nothing usable came back. What
// was measured is the size of the full-size layout that follows.
TEST_F(DevToolsCalls, MeasurementFallsBackToTheRequestedViewport)
{
    struct Row {
        const char* name;
        bool success;
        std::string json;
        int width, height;
        bool fallback, boxesLogged;
    } rows[] = {
        { "css content size", true, MetricsJson(1500, 4200), 1500, 4200, false, true },
        { "device content size only", true,
            R"({"contentSize":{"x":0,"y":0,"width":1300,"height":2000}})", 1300, 2000, false,
            true },
        { "css content size not a box", true,
            R"({"cssContentSize":7,"contentSize":{"width":1300,"height":2000}})", 1300, 2000, false,
            true },
        { "fractional size", true, R"({"cssContentSize":{"width":1439.5,"height":2999.5}})", 1440,
            3000, false, true },
        { "width rounds to zero", true, R"({"cssContentSize":{"width":0.4,"height":3000}})", 1024,
            768, true, true },
        { "negative height", true, R"({"cssContentSize":{"width":1440,"height":-1}})", 1024, 768,
            true, true },
        { "no size box", true, R"({"cssLayoutViewport":{"clientWidth":1440}})", 1024, 768, true,
            true },
        { "call failed", false, MetricsJson(1500, 4200), 1024, 768, true, false },
        { "no result", true, "", 1024, 768, true, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TShotOptions options = AutoOptions();
        options.Width = 1024;
        options.Height = 768;
        options.WaitMs = 0;
        AutoRun(options);
        Start();
        ASSERT_NE(Run(kMetrics), 0);
        EXPECT_EQ(chromium->devToolsCalls.back().params, "{}");
        NewLogLines();
        Reply(row.success, row.json);
        const QStringList lines = NewLogLines();
        EXPECT_EQ(
            lines.contains(QStringLiteral("  getLayoutMetrics: no usable size -> falling back "
                                          "to the requested viewport 1024x768")),
            row.fallback);
        EXPECT_EQ(lines.contains(QStringLiteral("  getLayoutMetrics (css px / device px):")),
            row.boxesLogged);
        // The measurement goes straight on to the full-size re-layout.
        EXPECT_EQ(LastCall().method, kOverride);
        EXPECT_EQ(LastCall().params, FullSize(row.width, row.height));
    }
}

TEST_F(DevToolsCalls, LayoutMetricsLogShowsEveryBox)
{
    AutoRun(AutoOptions());
    Start();
    ASSERT_NE(Run(kMetrics), 0);
    NewLogLines();
    Reply(true,
        R"({"cssLayoutViewport":{"clientWidth":1440,"clientHeight":900},)"
        R"("cssVisualViewport":{"width":1440.4,"clientWidth":1,"clientHeight":899.5},)"
        R"("cssContentSize":{"width":1440,"height":3000},"layoutViewport":"odd",)"
        R"("contentSize":{"width":2880,"height":6000}})");
    EXPECT_EQ(NewLogLines().mid(0, 7),
        (QStringList { QStringLiteral("  getLayoutMetrics (css px / device px):"),
            QStringLiteral("    layoutMetrics.cssLayoutViewport: w=1440, h=900"),
            QStringLiteral("    layoutMetrics.cssVisualViewport: w=1440, h=900"),
            QStringLiteral("    layoutMetrics.cssContentSize: w=1440, h=3000"),
            QStringLiteral("    layoutMetrics.layoutViewport: <absent>"),
            QStringLiteral("    layoutMetrics.visualViewport: <absent>"),
            QStringLiteral("    layoutMetrics.contentSize: w=2880, h=6000") }));
}

// Results nobody waits for: a scrollbar call, a late reply to the capture of
// an earlier run, an id never handed out. None may change what the window
// does or shows, or log anything.
TEST_F(DevToolsCalls, ResultsNobodyWaitsForChangeNothing)
{
    // An earlier capture whose screenshot call is still out...
    Interactive();
    Start();
    const int oldCapture = Run(kCapture);
    ASSERT_NE(oldCapture, 0);
    // ...and the next one, waiting for its measurement.
    btnShot()->click();
    ASSERT_EQ(LastCall().method, kScrollbars);
    const int scrollbars = LastCall().id;
    Tick("tmrWait", 2);
    ASSERT_EQ(LastCall().method, kMetrics);
    const int metrics = LastCall().id;

    struct Row {
        const char* name;
        int id;
        const char* json;
    } rows[] = {
        { "scrollbar result", scrollbars, "{}" },
        { "late capture reply", oldCapture, nullptr },
        { "late data-less capture reply", oldCapture, "{}" },
        { "unknown id", 12345, "{}" },
    };
    const std::string good = kFitting;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString status = Status();
        const int progress = Progress();
        const size_t calls = chromium->devToolsCalls.size();
        NewLogLines();
        chromium->Result(row.id, true, row.json ? std::string(row.json) : good);
        DeliverPosted();
        EXPECT_EQ(chromium->devToolsCalls.size(), calls);
        EXPECT_EQ(NewLogLines(), QStringList());
        EXPECT_EQ(Status(), status);
        EXPECT_EQ(Progress(), progress);
        EXPECT_FALSE(Running("tmrShotGrace"));
        EXPECT_FALSE(Running("tmrWait"));
    }
    EXPECT_EQ(dispatched.shotReady + dispatched.captureErr, 0);
    // The measurement waited for is taken as if nothing had come between.
    chromium->Result(metrics, true, MetricsJson(1440, 3000));
    EXPECT_EQ(LastCall().method, kOverride);
    EXPECT_EQ(LastCall().params, FullSize(1440, 3000));
}

TEST_F(DevToolsCalls, ASecondCaptureReplyIsRefused)
{
    Interactive();
    Start();
    const int id = Run(kCapture);
    ASSERT_NE(id, 0);
    const QByteArray first = SmallPng(1440, 3000);
    Reply(true, CaptureReply(first));
    NewLogLines();
    chromium->Result(id, true, CaptureReply(SmallPng(8, 8)));
    chromium->Result(id, true, "{}");
    EXPECT_EQ(NewLogLines(),
        QStringList(
            2, QStringLiteral("DevTools: capture response after already consumed, ignored")));
    EXPECT_FALSE(Running("tmrShotGrace"));
    Run();
    EXPECT_EQ(dispatched.shotReady, 1);
    EXPECT_EQ(imgPreview()->pixmap().size(), QSize(1440, 3000));
    QFile file(SavedPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << SavedPath().toStdString();
    EXPECT_EQ(Pixels(file.readAll()), Pixels(first));
}

} // namespace
