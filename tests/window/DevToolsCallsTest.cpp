// The DevTools call layer: message ids, parameters, the emulation
// operations, the routing of results and the readers of result fields.
#include "CaptureSupport.h"

namespace {

const QString kOverride = QStringLiteral("Emulation.setDeviceMetricsOverride");
const QString kScrollbars = QStringLiteral("Emulation.setScrollbarsHidden");
const QString kClear = QStringLiteral("Emulation.clearDeviceMetricsOverride");
const QString kMetrics = QStringLiteral("Page.getLayoutMetrics");
const QString kCapture = QStringLiteral("Page.captureScreenshot");

using DevToolsCalls = CaptureTest;

TEST_F(DevToolsCalls, IdsStartAt110AndWrapAfter60000)
{
    TMainForm& f = ReadyForm();
    f.ResetCaptureState();
    EXPECT_EQ(f.FCaptureMsgId, 110) << "the first capture's reset takes the first id";
    f.SendViewportOverride(1440, 900);
    ASSERT_EQ(chromium->devToolsCalls.size(), 2u);
    EXPECT_EQ(chromium->devToolsCalls[0].id, 120);
    EXPECT_EQ(chromium->devToolsCalls[0].method, kOverride);
    EXPECT_EQ(chromium->devToolsCalls[0].params,
        R"({"width":1440,"height":900,"deviceScaleFactor":1.0,"mobile":false})");
    EXPECT_EQ(chromium->devToolsCalls[1].id, 130);
    EXPECT_EQ(chromium->devToolsCalls[1].method, kScrollbars);
    EXPECT_EQ(chromium->devToolsCalls[1].params, R"({"hidden":true})");
    EXPECT_EQ(f.FViewportMsgId, 120);
    EXPECT_TRUE(f.FViewportOverridden) << "set when sent, not when acknowledged";
    EXPECT_TRUE(LogHas(QStringLiteral("SendViewportOverride: sending [1440x900], id=120")));
    EXPECT_TRUE(LogHas(QStringLiteral("SendScrollbarsHidden: hidden=1 (id=130)")));
    EXPECT_TRUE(LogHas(QStringLiteral("SendViewportOverride: sent, viewport = 1440x900, "
                                      "deviceScaleFactor=1.0, mobile=0 (desktop)")));

    f.FNextMsgId = 59980;
    EXPECT_EQ(f.NextMsgId(), 59990);
    EXPECT_EQ(f.NextMsgId(), 60000);
    EXPECT_EQ(f.NextMsgId(), 100);
    EXPECT_EQ(f.NextMsgId(), 110);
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
        TMainForm& f = ReadyForm();
        chromium->initialized = row.initialized;
        chromium->hasBrowser = row.hasBrowser;
        f.SendViewportOverride(row.width, row.height);
        EXPECT_TRUE(chromium->devToolsCalls.empty());
        EXPECT_FALSE(f.FViewportOverridden);
        EXPECT_EQ(f.FViewportMsgId, 0);
        form.reset();
    }
}

TEST_F(DevToolsCalls, ScrollbarsAreSentOnlyWhenTheyChange)
{
    TMainForm& f = ReadyForm();
    NewLogLines();
    f.SendScrollbarsHidden(true);
    f.SendScrollbarsHidden(true);
    ASSERT_EQ(chromium->devToolsCalls.size(), 1u);
    EXPECT_EQ(
        NewLogLines(), QStringList { QStringLiteral("SendScrollbarsHidden: hidden=1 (id=110)") });
    f.SendScrollbarsHidden(false);
    ASSERT_EQ(chromium->devToolsCalls.size(), 2u);
    EXPECT_EQ(LastCall().params, R"({"hidden":false})");
}

// After a viewport-only capture the viewport override stays; after a
// full-page one the browser goes back to its own size.
TEST_F(DevToolsCalls, ClearUndoesOnlyTheFullSizeLayout)
{
    struct Row {
        const char* name;
        bool fullSizeApplied;
        std::vector<QString> methods;
        bool overriddenAfter;
    } rows[] = {
        { "viewport only", false, { kScrollbars }, true },
        { "full page", true, { kScrollbars, kClear }, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TMainForm& f = ReadyForm();
        f.ResetCaptureState();
        f.SendViewportOverride(1440, 900);
        f.FFullSizeApplied = row.fullSizeApplied;
        chromium->devToolsCalls.clear();
        f.SendClearDeviceMetrics();
        ASSERT_FALSE(chromium->devToolsCalls.empty());
        std::vector<QString> methods;
        for (const auto& call : chromium->devToolsCalls)
            methods.push_back(call.method);
        EXPECT_EQ(methods, row.methods);
        EXPECT_EQ(chromium->devToolsCalls[0].params, R"({"hidden":false})");
        EXPECT_EQ(f.FViewportOverridden, row.overriddenAfter);
        EXPECT_FALSE(f.FFullSizeApplied);
        if (row.fullSizeApplied) {
            EXPECT_EQ(LastCall().params, "{}");
            EXPECT_EQ(f.FViewportMsgId, 0);
            EXPECT_EQ(f.FClearMsgId, LastCall().id);
            chromium->Result(LastCall().id, true, "{}");
            EXPECT_TRUE(
                LogHas(QStringLiteral("DevTools: clearDeviceMetricsOverride done (success=1)")));
            EXPECT_EQ(f.FClearMsgId, 0);
        } else {
            EXPECT_EQ(f.FClearMsgId, 0);
        }
        form.reset();
    }
}

// The measurement: the CSS content size, the device one when that is all
// there is, and the requested viewport when nothing usable came back.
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
        TShotOptions options;
        options.Width = 1024;
        options.Height = 768;
        TMainForm& f = ReadyForm(options);
        f.ResetCaptureState();
        f.FViewportOverridden = true;
        f.SendLayoutMetrics();
        ASSERT_EQ(LastCall().method, kMetrics);
        EXPECT_EQ(LastCall().params, "{}");
        NewLogLines();
        chromium->Result(LastCall().id, row.success, row.json);
        EXPECT_EQ(f.FCssWidth, row.width);
        EXPECT_EQ(f.FCssHeight, row.height);
        const QStringList lines = NewLogLines();
        EXPECT_EQ(
            lines.contains(QStringLiteral("  getLayoutMetrics: no usable size -> falling back "
                                          "to the requested viewport 1024x768")),
            row.fallback);
        EXPECT_EQ(lines.contains(QStringLiteral("  getLayoutMetrics (css px / device px):")),
            row.boxesLogged);
        // The measurement goes straight on to the full-size re-layout.
        EXPECT_EQ(LastCall().method, kOverride);
        form.reset();
    }
}

TEST_F(DevToolsCalls, LayoutMetricsLogShowsEveryBox)
{
    TMainForm& f = ReadyForm();
    NewLogLines();
    f.LogLayoutMetrics(TCefValue::Parse(
        R"({"cssLayoutViewport":{"clientWidth":1440,"clientHeight":900},)"
        R"("cssVisualViewport":{"width":1440.4,"clientWidth":1,"clientHeight":899.5},)"
        R"("cssContentSize":{"width":1440,"height":3000},"layoutViewport":"odd",)"
        R"("contentSize":{"width":2880,"height":6000}})"));
    EXPECT_EQ(NewLogLines(),
        (QStringList { QStringLiteral("  getLayoutMetrics (css px / device px):"),
            QStringLiteral("    layoutMetrics.cssLayoutViewport: w=1440, h=900"),
            QStringLiteral("    layoutMetrics.cssVisualViewport: w=1440, h=900"),
            QStringLiteral("    layoutMetrics.cssContentSize: w=1440, h=3000"),
            QStringLiteral("    layoutMetrics.layoutViewport: <absent>"),
            QStringLiteral("    layoutMetrics.visualViewport: <absent>"),
            QStringLiteral("    layoutMetrics.contentSize: w=2880, h=6000") }));
}

// Results nobody waits for: a scrollbar call, a late reply to a capture of
// an earlier run, an id never handed out. None may change the state or log.
TEST_F(DevToolsCalls, ResultsNobodyWaitsForChangeNothing)
{
    struct State {
        int viewport, clear, fullSize, metrics, capture, stage, waitLeft;
        bool consumed, fullSizeApplied, overridden, graceArmed;
        qsizetype png;
        bool operator==(const State&) const = default;
    };
    const auto stateOf = [](const TMainForm& f) {
        return State { f.FViewportMsgId, f.FClearMsgId, f.FFullSizeMsgId, f.FMetricsMsgId,
            f.FCaptureMsgId, f.FStage, f.FWaitLeftMs, f.FCaptureConsumed, f.FFullSizeApplied,
            f.FViewportOverridden, f.FGraceArmed, f.FPngBytes.size() };
    };
    TMainForm& f = ReadyForm();
    // An earlier capture whose screenshot call is still out...
    f.ResetCaptureState();
    f.FViewportOverridden = true;
    f.FFullSizeApplied = true;
    f.FCssWidth = 1440;
    f.FCssHeight = 3000;
    f.SendCaptureScreenshot();
    ASSERT_EQ(LastCall().method, kCapture);
    const int oldCapture = LastCall().id;
    // ...and the next one, waiting for its measurement.
    f.ResetCaptureState();
    f.SendViewportOverride(1440, 900);
    const int scrollbars = LastCall().id;
    f.SendLayoutMetrics();
    ASSERT_EQ(LastCall().method, kMetrics);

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
    const std::string good = CaptureReply(SmallPng());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const State before = stateOf(f);
        const size_t calls = chromium->devToolsCalls.size();
        NewLogLines();
        chromium->Result(row.id, true, row.json ? std::string(row.json) : good);
        DeliverPosted();
        EXPECT_EQ(stateOf(f), before);
        EXPECT_EQ(chromium->devToolsCalls.size(), calls);
        EXPECT_EQ(NewLogLines(), QStringList());
        EXPECT_FALSE(f.FGraceTimer->isActive());
    }
    EXPECT_EQ(dispatched.shotReady + dispatched.captureErr, 0);
}

TEST_F(DevToolsCalls, ASecondCaptureReplyIsRefused)
{
    TMainForm& f = ReadyForm();
    f.ResetCaptureState();
    f.FViewportOverridden = true;
    f.FFullSizeApplied = true;
    f.FCssWidth = 1440;
    f.FCssHeight = 3000;
    f.SendCaptureScreenshot();
    const int id = LastCall().id;
    const QByteArray first = SmallPng(4, 3);
    chromium->Result(id, true, CaptureReply(first));
    ASSERT_EQ(Pixels(f.FPngBytes), Pixels(first));
    EXPECT_TRUE(f.FCaptureConsumed);
    NewLogLines();
    chromium->Result(id, true, CaptureReply(SmallPng(8, 8)));
    chromium->Result(id, true, "{}");
    EXPECT_EQ(NewLogLines(),
        QStringList(
            2, QStringLiteral("DevTools: capture response after already consumed, ignored")));
    EXPECT_EQ(Pixels(f.FPngBytes), Pixels(first));
    EXPECT_FALSE(f.FGraceArmed);
    DeliverPosted();
    EXPECT_EQ(dispatched.shotReady, 1);
}

} // namespace
