// DevTools calls: each answer goes to the step that asked for it, every
// call of a capture is awaited with a deadline, and the emulation we apply
// is undone afterwards.
#include "Bytes.h"
#include "CaptureSession.h"
#include "Chromium.h"
#include "DevToolsParams.h"
#include "DevToolsResults.h"
#include "ShotSize.h"

#include <QTimer>
#include <memory>
#include <utility>

namespace {

QString Flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

int TCaptureSession::NextMsgId()
{
    FNextMsgId += 10;
    if (FNextMsgId > 60000)
        FNextMsgId = 100;
    return FNextMsgId;
}

void TCaptureSession::SendDevTools(int id, const QString& method, const ICefDictionaryValue& params,
    TReply onReply, TAnswer answer)
{
    if (!FChromium)
        return;
    const bool repeatable = answer == TAnswer::Repeated;
    // Calls outside a capture (a resize, the restore after it) fail nobody.
    if (Running() && !FClosing && answer != TAnswer::OwnBound) {
        FCallDeadlines.Sent(id, method, FServices.TickCount ? FServices.TickCount() : 0);
        if (!FCallDeadlineTimer->isActive())
            FCallDeadlineTimer->start();
    }
    QPointer<TCaptureSession> self(this);
    const uint64_t run = FRun;
    auto answered = std::make_shared<bool>(false);
    FChromium->ExecuteDevToolsMethod(id, method, params,
        [self, run, id, answered, repeatable, onReply = std::move(onReply)](
            bool success, const ICefValue& result) {
            if (!self || (*answered && !repeatable))
                return;
            *answered = true;
            self->FCallDeadlines.Answered(id);
            // Once a close is requested nothing waits for a result any more,
            // and an answer to an earlier capture's call is not this one's.
            if (self->FClosing || run != self->FRun || !onReply)
                return;
            onReply(success, result);
        });
}

void TCaptureSession::CallDeadlineTick()
{
    if (!Running() || FClosing)
        FCallDeadlines.Clear();
    if (FCallDeadlines.Empty()) {
        FCallDeadlineTimer->stop();
        return;
    }
    TOverdueCall call;
    if (FCallDeadlines.Overdue(
            FServices.TickCount ? FServices.TickCount() : 0, FServices.CallBoundMs, call))
        CallUnanswered(call);
}

void TCaptureSession::CallUnanswered(const TOverdueCall& call)
{
    FCallDeadlines.Clear();
    FCallDeadlineTimer->stop();
    FormLog(QStringLiteral("DevTools: no answer to %1 (id=%2) after %3 ms, giving up on the "
                           "capture")
                .arg(call.Method)
                .arg(call.Id)
                .arg(call.WaitedMs));
    // Whatever answers late must find nothing waiting for it.
    EndRun();
    ResetSlabState();
    FPngBytes.clear();
    FFailReason = call.Method + QStringLiteral(" unanswered");
    FErrorText = QStringLiteral("Capture failed: the browser did not answer %1 within %2 s.")
                     .arg(call.Method)
                     .arg(FServices.CallBoundMs / 1000.0, 0, 'f', 0);
    GiveUpCapture();
}

bool TCaptureSession::SendViewportOverride(int width, int height)
{
    if (!FChromium || !FChromium->Initialized() || width <= 0 || height <= 0
        || !FChromium->HasBrowser())
        return false;
    // The browser hides its scrollbars only when it next lays the page out
    // at another size. A full-page capture does that with its full-size
    // layout, and a browser started with them hidden never draws them; a
    // viewport-only capture otherwise is laid out one row taller first.
    if (!FScrollbarsNeverDrawn && !FOptions.FullPage && !FScrollbarsHidden) {
        SendScrollbarsHidden(true);
        SendDevTools(NextMsgId(), QStringLiteral("Emulation.setDeviceMetricsOverride"),
            DeviceMetricsParams(width, height + 1));
    }
    const ICefDictionaryValue params = DeviceMetricsParams(width, height);
    const int id = NextMsgId();
    FormLog(QStringLiteral("SendViewportOverride: sending [%1x%2], id=%3")
                .arg(width)
                .arg(height)
                .arg(id));
    SendDevTools(id, QStringLiteral("Emulation.setDeviceMetricsOverride"), params,
        [this](bool success, const ICefValue&) { ViewportApplied(success); });
    FViewportOverridden = true;
    SendScrollbarsHidden(true);
    FormLog(QStringLiteral("SendViewportOverride: sent, viewport = %1x%2, deviceScaleFactor=1.0, "
                           "mobile=0 (desktop)")
                .arg(width)
                .arg(height));
    return true;
}

void TCaptureSession::ViewportApplied(bool success)
{
    FormLog(QStringLiteral("DevTools: Emulation.setDeviceMetricsOverride (viewport) done "
                           "(success=%1)")
                .arg(Flag(success)));
    if (FState == TCaptureState::AwaitingViewport) // not stopped meanwhile
        SendLayoutMetrics();
}

void TCaptureSession::SendScrollbarsHidden(bool hidden)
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

void TCaptureSession::SendClearDeviceMetrics()
{
    if (!FChromium || !FChromium->Initialized())
        return;
    SendScrollbarsHidden(false);
    SendRestorePage();
    // After a viewport-only capture the viewport override stays: only the
    // full-size layout is worth undoing.
    if (FFullSizeApplied) {
        // Its answer is awaited by nobody: it may come after the next capture began.
        QPointer<TCaptureSession> self(this);
        auto answered = std::make_shared<bool>(false);
        FChromium->ExecuteDevToolsMethod(NextMsgId(),
            QStringLiteral("Emulation.clearDeviceMetricsOverride"), NoParams(),
            [self, answered](bool success, const ICefValue&) {
                if (std::exchange(*answered, true))
                    return;
                if (self && !self->FClosing)
                    self->FormLog(
                        QStringLiteral("DevTools: clearDeviceMetricsOverride done (success=%1)")
                            .arg(Flag(success)));
            });
        FFullSizeApplied = false;
        FViewportOverridden = false;
    }
}

void TCaptureSession::LogLayoutMetrics(const ICefValue& metrics)
{
    for (const QString& line : LayoutMetricsLines(metrics))
        FormLog(line);
}

void TCaptureSession::FullSizeApplied(bool success)
{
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
}

void TCaptureSession::LayoutMetricsArrived(bool success, const ICefValue& result)
{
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
    FClip = TClip();
    // Prepared after its full-size layout, the page grew (its scroller
    // expanded, its sections rendered): what now lies below that layout's
    // height was never in view, and lazy content there would stay unloaded.
    // It is laid out at full size once more, and waited for again. (Past
    // the height cap the layout was already as tall as the image can be.)
    if (FFullSizeApplied && FPageChanged && !FFullSizeAgainDone
        && PlanShotSize(FOptions, width, height).Height > FFullSizeHeight) {
        FormLog(QStringLiteral("PreparePage: the page grew from %1 to %2 px -> laid out at full "
                               "size again")
                    .arg(FFullSizeHeight)
                    .arg(height));
        FFullSizeAgain = true;
        FFullSizeAgainDone = true;
        FQuietDone = false;
        SendCaptureScreenshot();
        return;
    }
    // The element is measured in the layout it is taken in: after the
    // full-size layout, back at the viewport.
    if (!FOptions.Shaping.ElementSelector.isEmpty() && (FFullSizeApplied || !FOptions.FullPage)) {
        SendElementBox();
        return;
    }
    SendCaptureScreenshot();
}

void TCaptureSession::CaptureArrived(bool success, const ICefValue& result)
{
    if (FState != TCaptureState::Capturing && FState != TCaptureState::Grace) {
        FormLog(QStringLiteral("DevTools: capture response after already consumed, ignored"));
        return;
    }
    std::string_view base64; // in the reply, which the caller keeps until this returns
    QString reason;
    if (!ReadCaptureData(success, result, base64, reason)) {
        HandleDataLessCapture(reason);
        return;
    }
    StopShotGrace();
    SetState(TCaptureState::Delivering);
    FPngBytes = DecodeBase64Bytes(base64);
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
