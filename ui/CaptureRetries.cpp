// Capture failures: the grace window for data-less responses, the retries
// and the give-up.
#include "Chromium.h"
#include "FormHelpers.h"
#include "MainForm.h"

#include <QPushButton>
#include <QTimer>

namespace {

constexpr int GraceTicks = 8; // of the 150 ms grace timer: 1200 ms
constexpr int MostRetries = 2;

} // namespace

void TMainForm::StartShotGrace()
{
    FGraceTicks = GraceTicks;
    RestartTimer(FGraceTimer);
}

void TMainForm::StopShotGrace()
{
    FGraceTicks = 0;
    if (FGraceTimer)
        FGraceTimer->stop();
}

void TMainForm::HandleDataLessCapture(const QString& reason)
{
    // The compositor sometimes answers empty before a good image follows for
    // the same call, so an empty answer opens a window instead of failing.
    if (FGraceArmed) {
        FormLog(QStringLiteral("DevTools: another data-less capture response (%1), still inside "
                               "the grace window")
                    .arg(reason));
        return;
    }
    FGraceArmed = true;
    FFailReason = reason;
    FormLog(QStringLiteral("DevTools: capture response had no data (%1) -- waiting up to 1200 ms "
                           "for a good one before failing")
                .arg(reason));
    StartShotGrace();
}

void TMainForm::tmrShotGrace()
{
    if (FCaptureConsumed) {
        StopShotGrace();
        return;
    }
    FGraceTicks -= 1;
    if (FGraceTicks > 0)
        return;
    StopShotGrace();
    FErrorText = QStringLiteral("Capture failed: DevTools returned no image data.\n(detail: %1)\n\n"
                                "If this keeps happening, the image handed to the compositor is\n"
                                "probably too large and got rejected (the compositor result\n"
                                "channel is CopyOutputResultSender). Check cef_debug.log next\n"
                                "to the exe: look for \"rejected by interface\n"
                                "viz.mojom.CopyOutputResultSender\" or\n"
                                "\"VALIDATION_ERROR_DESERIALIZATION_FAILED\".\n\n"
                                "Mitigation: try a smaller viewport width, or a shorter page;\n"
                                "very tall pages are already split into slabs automatically\n"
                                "(the log will show chunk/slab lines if that path ran).")
                     .arg(FFailReason);
    FormLog(QStringLiteral("tmrShotGrace: grace window expired with no usable data, reporting "
                           "failure (reason=%1)")
                .arg(FFailReason));
    PostMessage(WM_CAPTURE_ERR);
}

void TMainForm::FailCaptureAttempt(const QString& reason)
{
    FormLog(QStringLiteral("DevTools: attempt %1/3 failed: %2").arg(FRetryCount + 1).arg(reason));
    FPngBytes.clear();
    FFailReason = reason;
    FErrorText = QStringLiteral("Capture failed: ") + reason + QLatin1Char('.');
    PostMessage(WM_CAPTURE_ERR);
}

void TMainForm::OnCaptureErrMsg()
{
    // Posted before a close request: the window is gone, nothing is retried or shown.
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
    FCaptureConsumed = false;
    FGraceArmed = false;
    FFailReason.clear();
    StopShotGrace();
    StartCountdown(750);
}

void TMainForm::GiveUpCapture()
{
    // The emulation stays as it is: the next capture's viewport override replaces it.
    if (btnStop)
        btnStop->setEnabled(false);
    SetStatus(stIdle, FErrorText);
    if (FAutoMode) {
        ExitAutoRun(ecCaptureFailed);
        return;
    }
    ShowMessage(FErrorText, TMessageKind::Error);
}
