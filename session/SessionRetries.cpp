// Capture failures: the grace window for data-less answers, the retries and
// the give-up.
#include "CaptureSession.h"
#include "Chromium.h"

namespace {

constexpr int GraceMs = 1200; // 8 ticks of the 150 ms grace timer
constexpr int MostRetries = 2;

} // namespace

void TCaptureSession::StartShotGrace()
{
    FGrace->Start(GraceMs);
}

void TCaptureSession::StopShotGrace()
{
    FGrace->Stop();
}

void TCaptureSession::HandleDataLessCapture(const QString& reason)
{
    // The compositor sometimes answers empty before a good image follows for
    // the same call, so an empty answer opens a window instead of failing.
    if (FState == TCaptureState::Grace) {
        FormLog(QStringLiteral("DevTools: another data-less capture response (%1), still inside "
                               "the grace window")
                    .arg(reason));
        return;
    }
    SetState(TCaptureState::Grace);
    FFailReason = reason;
    FormLog(QStringLiteral("DevTools: capture response had no data (%1) -- waiting up to 1200 ms "
                           "for a good one before failing")
                .arg(reason));
    StartShotGrace();
}

void TCaptureSession::tmrShotGrace()
{
    if (FState != TCaptureState::Grace)
        return;
    FErrorText = QStringLiteral("Capture failed: the browser returned no image data (%1).\n\n"
                                "The image was probably too large for the browser's compositor. "
                                "Try a smaller viewport width or a shorter page; very tall pages "
                                "are already taken in slabs.")
                     .arg(FFailReason);
    FormLog(QStringLiteral("tmrShotGrace: grace window expired with no usable data, reporting "
                           "failure (reason=%1)")
                .arg(FFailReason));
    SetState(TCaptureState::Retrying);
    PostMessage(WM_CAPTURE_ERR);
}

void TCaptureSession::FailCaptureAttempt(const QString& reason)
{
    FormLog(QStringLiteral("DevTools: attempt %1/3 failed: %2").arg(FRetryCount + 1).arg(reason));
    FPngBytes.clear();
    FFailReason = reason;
    FErrorText = QStringLiteral("Capture failed: ") + reason + QLatin1Char('.');
    SetState(TCaptureState::Retrying);
    PostMessage(WM_CAPTURE_ERR);
}

void TCaptureSession::OnCaptureErrMsg()
{
    // Posted before a close request: nothing is retried or reported.
    if (FClosing)
        return;
    if (FRetryCount >= MostRetries || !FChromium || !FChromium->Initialized()) {
        FormLog(QStringLiteral("OnCaptureErrMsg: giving up after ")
            + QString::number(FRetryCount + 1) + QStringLiteral(" attempts, reason=")
            + FFailReason);
        LogMemorySnapshot(QStringLiteral("at give-up"));
        GiveUpCapture();
        return;
    }

    FRetryCount += 1;
    if (FChunked) {
        FChunkShrink += 1; // the next plan halves the slab height once more
        FChunked = false;
    } else {
        FForceChunk = true;
    }
    FormLog(QStringLiteral("OnCaptureErrMsg: retry ") + QString::number(FRetryCount)
        + QStringLiteral(" of 2 (attempt ") + QString::number(FRetryCount + 1)
        + QStringLiteral("/3), reason=") + FFailReason + QStringLiteral(", forceChunk=")
        + (FForceChunk ? QStringLiteral("1") : QStringLiteral("0"))
        + QStringLiteral(", chunkShrink=") + QString::number(FChunkShrink));
    LogMemorySnapshot(QStringLiteral("before retry"));
    // The next attempt lays the page out again from its viewport. A
    // viewport-only capture keeps that viewport, and with it the hidden
    // scrollbars: nothing would hide them again once shown.
    if (FViewportOverridden && !FFullSizeApplied)
        SendRestorePage();
    else
        SendClearDeviceMetrics();
    FFailReason.clear();
    StopShotGrace();
    StartCountdown(750);
}

void TCaptureSession::GiveUpCapture()
{
    // The emulation stays as it is: the next capture's viewport override replaces it.
    SetStatus(stIdle, FErrorText);
    Fail(ecCaptureFailed, FErrorText);
}
