// The capture sequence: reset, measure, re-lay out at full size, measure
// again and take the page in one shot or in slabs.
#include "Chromium.h"
#include "DevToolsParams.h"
#include "FormHelpers.h"
#include "MainForm.h"
#include "PngCodec.h"
#include "ShotSize.h"
#include "SlabPlan.h"
#include "StitchStream.h"

#include <QPushButton>
#include <QTimer>
#include <algorithm>

void TMainForm::ResetCaptureState()
{
    FMetricsMsgId = 0;
    FCaptureMsgId = NextMsgId(); // results of the previous capture's calls no longer match

    FFullSizeApplied = false;
    FCaptureConsumed = false;
    FViewportOverridden = false;
    FRetryCount = 0;
    FViewportMsgId = 0;
    FMeasureOnViewportAck = false;

    FGraceArmed = false;
    FFailReason.clear();
    StopShotGrace();

    FCssWidth = 0;
    FCssHeight = 0;
    FShotWidth = 0;
    FShotHeight = 0;
    FTruncatedFrom = 0;
    FBudgetCutFrom = 0;
    FWidthCutFrom = 0;
    FPrepareMsgId = 0;
    FPagePrepared = false;
    FScrollerName.clear();
    FScrollerFrom = 0;
    FScrollerTo = 0;
    FQuietMsgId = 0;
    FQuietWaiting = false;
    FQuietDone = false;
    FScrollbarsHidden = false;

    ResetSlabState();

    FPngBytes.clear();
    FErrorText.clear();
    FSavedPath.clear();

    if (FWaitTimer)
        FWaitTimer->stop();
    if (btnStop)
        btnStop->setEnabled(true);
    if (btnSavePng)
        btnSavePng->setEnabled(false);
}

void TMainForm::ResetSlabState()
{
    FChunked = false;
    FForceChunk = false;
    FChunkShrink = 0;
    FChunkCount = 0;
    FChunkIndex = 0;
    FChunkWidth = 0;
    FChunkHeight = 0;
    FStitchHeight = 0;
    FStitch.reset();
    if (FChunks)
        FChunks->clear(); // the list owns its byte arrays
}

void TMainForm::SendLayoutMetrics()
{
    if (!FChromium || !FChromium->Initialized())
        return;
    // Taken only once what the full-size layout asked for has arrived.
    if (!FQuietDone && (FFullSizeApplied || !FOptions.FullPage)) {
        StartQuietWait();
        return;
    }
    if (!FViewportOverridden) {
        // The viewport is not (or no longer) at the requested size: lay the
        // page out there first and measure after the re-layout has settled.
        SendViewportOverride(FOptions.Width, FOptions.Height);
        SetStatus(stMeasuring,
            QStringLiteral("Re-laying out the page at viewport width %1...").arg(FOptions.Width));
        // After the full-size layout the override is only sent again: the
        // measurement, sent once the browser has it, forces the re-layout.
        if (FFullSizeApplied && FViewportMsgId != 0) {
            FMeasureOnViewportAck = true;
            return;
        }
        StartCountdown(300);
        return;
    }
    // Measured only once every part of the page is laid out.
    if (FOptions.FullPage && !FPagePrepared) {
        SendPreparePage();
        return;
    }
    SetStatus(stMeasuring, QStringLiteral("Measuring the page size..."));
    FMetricsMsgId = NextMsgId();
    SendDevTools(FMetricsMsgId, QStringLiteral("Page.getLayoutMetrics"), NoParams());
}

void TMainForm::SendCaptureScreenshot()
{
    if (!FChromium || !FChromium->Initialized())
        return;

    const TShotSize shot = PlanShotSize(FOptions, FCssWidth, FCssHeight);
    if (shot.Truncated) {
        FormLog(TruncationLine(FOptions, shot.TruncatedFrom));
        FTruncatedFrom = shot.TruncatedFrom;
    }
    if (shot.WidthCutFrom > 0) {
        FormLog(WidthCutLine(shot.WidthCutFrom));
        FWidthCutFrom = shot.WidthCutFrom;
    }
    const int W = shot.Width;
    const int H = shot.Height;
    FShotWidth = W;
    FShotHeight = H;

    FormLog(QStringLiteral("SendCaptureScreenshot: css=%1x%2, device=%1x%2 (= 1:1, ").arg(W).arg(H)
        + QString::fromUtf8("缩放已取消")
        + QStringLiteral("), attempt=%1/3, chunk=%2 | windowState=%3, %4")
              .arg(FRetryCount + 1)
              .arg(FChunked ? QStringLiteral("1") : QStringLiteral("0"))
              .arg(WindowStateName(windowState()))
              .arg(GeometryText()));
    LogMemorySnapshot(QStringLiteral("before capture"));

    if (FOptions.FullPage && !FFullSizeApplied) {
        const int fullWidth = std::max(FOptions.Width, W);
        const ICefDictionaryValue params = FullSizeMetricsParams(fullWidth, H);
        SetStatus(stMeasuring,
            QStringLiteral("Re-laying out the page at full size %1 x %2...").arg(fullWidth).arg(H));
        FFullSizeMsgId = NextMsgId();
        SendDevTools(FFullSizeMsgId, QStringLiteral("Emulation.setDeviceMetricsOverride"), params);
        return; // its result starts the re-raster pause, then we measure again
    }

    // More pixels than one capture can safely carry, or a single shot that
    // has failed before: the page goes in slabs.
    if (FOptions.FullPage && !FChunked && (FForceChunk || ExceedsSingleShot(W, H)))
        MakeSlabPlan(W, H);

    if (FChunked) {
        SendChunk(FChunkIndex);
        return;
    }

    const ICefDictionaryValue params = BuildCaptureParams(FOptions.FullPage, 0, 0, W, H, true);
    SetStatus(stCapturing, QStringLiteral("Capturing image %1 x %2 px (100%)...").arg(W).arg(H));
    FCaptureConsumed = false;
    FCaptureMsgId = NextMsgId();
    SendDevTools(FCaptureMsgId, QStringLiteral("Page.captureScreenshot"), params);
}

// One shot goes through the stitch as a plan of one slab: the browser's
// quick PNG and the strip encoder beat its default encoding on pages of
// text and photos (1440 x 6000: 1.84 s against 2.09 s a run) and tie on
// flat colour. Passing through it is also what proves the image whole: one
// that does not decode, or is not the size asked, is a failed attempt.
void TMainForm::CompleteSingleShot()
{
    int w = 0, h = 0;
    QString why;
    if (!ReadPngSize(FPngBytes, w, h, why)) {
        FailCaptureAttempt(QStringLiteral("the image did not decode (%1)").arg(why));
        return;
    }
    if (w != FShotWidth || h != FShotHeight) {
        FailCaptureAttempt(QStringLiteral("the image is %1 x %2 px, not the %3 x %4 px asked")
                               .arg(w)
                               .arg(h)
                               .arg(FShotWidth)
                               .arg(FShotHeight));
        return;
    }
    TStitchCanvas canvas;
    canvas.Width = w;
    canvas.Height = h;
    canvas.Band = h;
    TStitchStream stream(canvas, false);
    stream.Add(FPngBytes);
    PngBytes png;
    if (!stream.Finish(png, why, nullptr)) {
        FailCaptureAttempt(QStringLiteral("the image did not decode (%1)").arg(why));
        return;
    }
    FPngBytes = std::move(png);
    SaveResultPng();
    PostMessage(WM_SHOT_READY);
}
