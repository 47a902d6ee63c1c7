// DevTools calls: the message ids, the emulation we apply and undo, and the
// routing of the browser's results.
#include "Bytes.h"
#include "Chromium.h"
#include "DevToolsParams.h"
#include "DevToolsResults.h"
#include "FormHelpers.h"
#include "MainForm.h"

#include <QTimer>

int TMainForm::NextMsgId()
{
    FNextMsgId += 10;
    if (FNextMsgId > 60000)
        FNextMsgId = 100;
    return FNextMsgId;
}

void TMainForm::SendDevTools(int id, const QString& method, const ICefDictionaryValue& params)
{
    // Calls outside a capture (a resize, the restore after it) fail nobody.
    const bool capturing = FStage == stLoading || FStage == stCountdown || FStage == stMeasuring
        || FStage == stCapturing;
    if (capturing && !FClosing) {
        FCallDeadlines.Sent(id, method, FServices.TickCount());
        if (FCallDeadlineTimer && !FCallDeadlineTimer->isActive())
            FCallDeadlineTimer->start();
    }
    FChromium->ExecuteDevToolsMethod(id, method, params);
}

void TMainForm::CallDeadlineTick()
{
    const bool capturing = FStage == stLoading || FStage == stCountdown || FStage == stMeasuring
        || FStage == stCapturing;
    if (!capturing || FClosing)
        FCallDeadlines.Clear();
    if (FCallDeadlines.Empty()) {
        FCallDeadlineTimer->stop();
        return;
    }
    TOverdueCall call;
    if (FCallDeadlines.Overdue(FServices.TickCount(), FServices.CallBoundMs, call))
        CallUnanswered(call);
}

void TMainForm::CallUnanswered(const TOverdueCall& call)
{
    FCallDeadlines.Clear();
    FCallDeadlineTimer->stop();
    FormLog(QStringLiteral("DevTools: no answer to %1 (id=%2) after %3 ms, giving up on the "
                           "capture")
                .arg(call.Method)
                .arg(call.Id)
                .arg(call.WaitedMs));
    // Whatever answers late must find nothing waiting for it.
    if (FWaitTimer)
        FWaitTimer->stop();
    StopShotGrace();
    FGraceArmed = false;
    FViewportMsgId = 0;
    FMeasureOnViewportAck = false;
    FFullSizeMsgId = 0;
    FMetricsMsgId = 0;
    FPrepareMsgId = 0;
    FQuietMsgId = 0;
    FQuietWaiting = false;
    FCaptureMsgId = NextMsgId();
    FCaptureConsumed = true;
    ResetSlabState();
    FPngBytes.clear();
    FFailReason = call.Method + QStringLiteral(" unanswered");
    FErrorText = QStringLiteral("Capture failed: the browser did not answer %1 within %2 s.")
                     .arg(call.Method)
                     .arg(FServices.CallBoundMs / 1000.0, 0, 'f', 0);
    GiveUpCapture();
}

void TMainForm::SendViewportOverride(int width, int height)
{
    if (!FChromium || !FChromium->Initialized() || width <= 0 || height <= 0
        || !FChromium->HasBrowser())
        return;
    // The browser hides its scrollbars only when it next lays the page out
    // at another size. A full-page capture does that with its full-size
    // layout, and an automated run's browser never draws them; a viewport-only
    // capture in the window is laid out one row taller first.
    if (!FAutoMode && !FOptions.FullPage && !FScrollbarsHidden) {
        SendScrollbarsHidden(true);
        SendDevTools(NextMsgId(), QStringLiteral("Emulation.setDeviceMetricsOverride"),
            DeviceMetricsParams(width, height + 1));
    }
    const ICefDictionaryValue params = DeviceMetricsParams(width, height);
    FViewportMsgId = NextMsgId();
    FormLog(QStringLiteral("SendViewportOverride: sending [%1x%2], id=%3")
                .arg(width)
                .arg(height)
                .arg(FViewportMsgId));
    SendDevTools(FViewportMsgId, QStringLiteral("Emulation.setDeviceMetricsOverride"), params);
    FViewportOverridden = true;
    SendScrollbarsHidden(true);
    FormLog(QStringLiteral("SendViewportOverride: sent, viewport = %1x%2, deviceScaleFactor=1.0, "
                           "mobile=0 (desktop)")
                .arg(width)
                .arg(height));
}

void TMainForm::SendScrollbarsHidden(bool hidden)
{
    if (!FChromium || !FChromium->Initialized() || !FChromium->HasBrowser()
        || hidden == FScrollbarsHidden)
        return;
    const int id = NextMsgId();
    SendDevTools(
        id, QStringLiteral("Emulation.setScrollbarsHidden"), ScrollbarsHiddenParams(hidden));
    FScrollbarsHidden = hidden;
    FormLog(QStringLiteral("SendScrollbarsHidden: hidden=%1 (id=%2)").arg(Flag(hidden)).arg(id));
}

void TMainForm::SendClearDeviceMetrics()
{
    if (!FChromium || !FChromium->Initialized())
        return;
    SendScrollbarsHidden(false);
    SendRestorePage();
    // After a viewport-only capture the viewport override stays: only the
    // full-size layout is worth undoing.
    if (FFullSizeApplied) {
        FClearMsgId = NextMsgId();
        SendDevTools(
            FClearMsgId, QStringLiteral("Emulation.clearDeviceMetricsOverride"), NoParams());
        FFullSizeApplied = false;
        FViewportOverridden = false;
        FViewportMsgId = 0;
    }
}

void TMainForm::LogLayoutMetrics(const ICefValue& metrics)
{
    for (const QString& line : LayoutMetricsLines(metrics))
        FormLog(line);
}

void TMainForm::ChromiumDevToolsMethodResult(
    TChromium* /*sender*/, int messageId, bool success, const ICefValue& result)
{
    FCallDeadlines.Answered(messageId);
    // Once a close is requested nothing waits for a result any more: a late
    // reply must not start a countdown or a grace window again.
    if (FClosing)
        return;
    // A routing field of 0 waits for nothing, so it must never match.
    if (FViewportMsgId != 0 && messageId == FViewportMsgId) {
        FormLog(QStringLiteral("DevTools: Emulation.setDeviceMetricsOverride (viewport) done "
                               "(success=%1)")
                    .arg(Flag(success)));
        FViewportMsgId = 0;
        if (FMeasureOnViewportAck) {
            FMeasureOnViewportAck = false;
            if (FStage == stMeasuring) // not stopped meanwhile
                SendLayoutMetrics();
        }
        return;
    }
    if (FClearMsgId != 0 && messageId == FClearMsgId) {
        FormLog(QStringLiteral("DevTools: clearDeviceMetricsOverride done (success=%1)")
                    .arg(Flag(success)));
        FClearMsgId = 0;
        return;
    }
    if (PageScriptResult(messageId, success, result))
        return;
    if (FFullSizeMsgId != 0 && messageId == FFullSizeMsgId) {
        FFullSizeApplied = true;
        // The full-size layout has done its work (lazy content is loaded and
        // revealed), but content sized to the viewport (100vh) has grown with
        // it. Dropping the flag makes SendLayoutMetrics lay the page out at the
        // requested viewport again before it measures, and the capture takes
        // the page beyond that viewport.
        FViewportOverridden = false;
        FormLog(QStringLiteral("DevTools: setDeviceMetricsOverride (full page) done (success=%1), "
                               "waiting for re-raster")
                    .arg(Flag(success)));
        StartCountdown(500);
        return;
    }
    if (FMetricsMsgId != 0 && messageId == FMetricsMsgId) {
        int width = 0;
        int height = 0;
        if (success && result.IsValid() && result.IsDictionary()) {
            LogLayoutMetrics(result);
            const TContentSize size = ReadContentSize(result);
            width = size.Width;
            height = size.Height;
        }
        if (width < 1 || height < 1) {
            FormLog(QStringLiteral("  getLayoutMetrics: no usable size -> falling back to the "
                                   "requested viewport %1x%2")
                        .arg(FOptions.Width)
                        .arg(FOptions.Height));
            width = FOptions.Width;
            height = FOptions.Height;
        }
        FCssWidth = width;
        FCssHeight = height;
        SendCaptureScreenshot();
        return;
    }
    // Results of setScrollbarsHidden and late results of superseded calls.
    if (messageId != FCaptureMsgId)
        return;
    if (FCaptureConsumed) {
        FormLog(QStringLiteral("DevTools: capture response after already consumed, ignored"));
        return;
    }

    QByteArray base64;
    QString reason;
    if (!ReadCaptureData(success, result, base64, reason)) {
        HandleDataLessCapture(reason);
        return;
    }
    StopShotGrace();
    FGraceArmed = false;
    FCaptureConsumed = true;
    FPngBytes = DecodeBase64Bytes(base64);
    base64 = QByteArray(); // tens of megabytes: do not keep the text beside the image
    if (FPngBytes.isEmpty()) {
        FErrorText = QStringLiteral("Capture failed: could not decode the image data.");
        PostMessage(WM_CAPTURE_ERR);
        return;
    }
    FormLog(QStringLiteral("DevTools: capture ok, png bytes=%1, css=%2x%3, output=100% (")
                .arg(FPngBytes.size())
                .arg(FCssWidth)
                .arg(FCssHeight)
        + QString::fromUtf8("缩放已取消") + QStringLiteral(")"));
    LogMemorySnapshot(QStringLiteral("after decode"));
    if (FChunked)
        CollectChunk();
    else
        CompleteSingleShot();
}
