// The capture sequence: measure, re-lay out at full size, measure again and
// take the page in one shot or, beyond one safe capture, in full-width slabs
// stitched on a worker thread as they arrive.
#include "CaptureSession.h"
#include "Chromium.h"
#include "DevToolsParams.h"
#include "PageScripts.h"
#include "PngCodec.h"
#include "SessionDelivery.h"
#include "ShotSize.h"
#include "SlabPlan.h"
#include "Stitch.h"
#include "StitchStream.h"

#include <algorithm>
#include <utility>

void TCaptureSession::ResetSlabState()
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
    FChunks.clear();
}

void TCaptureSession::SendLayoutMetrics()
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
        const bool sent = SendViewportOverride(FOptions.Width, FOptions.Height);
        SetStatus(stMeasuring,
            QStringLiteral("Re-laying out the page at viewport width %1...").arg(FOptions.Width));
        // After the full-size layout the override is only sent again: the
        // measurement, sent once the browser has it, forces the re-layout.
        if (FFullSizeApplied && sent) {
            SetState(TCaptureState::AwaitingViewport);
            return;
        }
        StartCountdown(300);
        return;
    }
    // Measured only once every part of the page is laid out: after the
    // quiet wait, back at the viewport, so that content a script builds
    // after the load (a viewer filling its scroller from a fetch) is there
    // to be expanded and the scroller is judged against the viewport, not
    // the full-size layout.
    if (FOptions.FullPage && FQuietDone && !FPagePrepared) {
        SendPreparePage();
        return;
    }
    SetStatus(stMeasuring, QStringLiteral("Measuring the page size..."));
    SetState(TCaptureState::Measuring);
    SendDevTools(NextMsgId(), QStringLiteral("Page.getLayoutMetrics"), NoParams(),
        [this](bool success, const ICefValue& result) {
            if (FState == TCaptureState::Measuring)
                LayoutMetricsArrived(success, result);
        });
}

void TCaptureSession::SendCaptureScreenshot()
{
    if (!FChromium || !FChromium->Initialized())
        return;

    // An element's box is planned as a page of its size.
    TShotOptions element = FOptions;
    element.FullPage = true;
    const TShotSize shot = FClip.Active ? PlanShotSize(element, FClip.Width, FClip.Height)
                                        : PlanShotSize(FOptions, FCssWidth, FCssHeight);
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
        + QStringLiteral("), attempt=%1/3, chunk=%2 | %3")
              .arg(FRetryCount + 1)
              .arg(FChunked ? QStringLiteral("1") : QStringLiteral("0"))
              .arg(FServices.HostState ? FServices.HostState()
                                       : QStringLiteral("windowState=none, no window")));
    LogMemorySnapshot(QStringLiteral("before capture"));

    if (FOptions.FullPage && (!FFullSizeApplied || std::exchange(FFullSizeAgain, false))) {
        const int fullWidth = std::max(FOptions.Width, W);
        FFullSizeHeight = H;
        const ICefDictionaryValue params = FullSizeMetricsParams(fullWidth, H);
        SetStatus(stMeasuring,
            QStringLiteral("Re-laying out the page at full size %1 x %2...").arg(fullWidth).arg(H));
        SetState(TCaptureState::FullSizeLayout);
        // Its answer starts the re-raster pause, then we measure again.
        SendDevTools(NextMsgId(), QStringLiteral("Emulation.setDeviceMetricsOverride"), params,
            [this](bool success, const ICefValue&) {
                if (FState == TCaptureState::FullSizeLayout)
                    FullSizeApplied(success);
            });
        return;
    }

    // More pixels than one capture can safely carry, or a single shot that
    // has failed before: the page goes in slabs.
    if ((FOptions.FullPage || FClip.Active) && !FChunked
        && (FForceChunk || ExceedsSingleShot(W, H, FOptions.CapturePixels)))
        MakeSlabPlan(W, H);

    if (FChunked) {
        SendChunk(FChunkIndex);
        return;
    }

    // An element is taken beyond the viewport as a full page is.
    const ICefDictionaryValue params
        = BuildCaptureParams(FOptions.FullPage || FClip.Active, FClip.X, FClip.Y, W, H, true);
    SetStatus(stCapturing, QStringLiteral("Capturing image %1 x %2 px (100%)...").arg(W).arg(H));
    SendScreenshot(params);
}

void TCaptureSession::SendScreenshot(const ICefDictionaryValue& params)
{
    SetState(TCaptureState::Capturing);
    // Only the answer to the newest screenshot call is this capture's.
    const uint64_t call = ++FCaptureCall;
    const auto capture = [this, call, params] {
        SendDevTools(
            NextMsgId(), QStringLiteral("Page.captureScreenshot"), params,
            [this, call](bool success, const ICefValue& result) {
                if (call == FCaptureCall)
                    CaptureArrived(success, result);
            },
            TAnswer::Repeated);
    };
    if (!FOptions.Shaping.NoAnimations) {
        capture();
        return;
    }
    // Whatever the page started since the last shot ends before this one.
    SendDevTools(NextMsgId(), QStringLiteral("Runtime.evaluate"),
        EvaluateParams(SettleAnimationsScript()), [this, call, capture](bool, const ICefValue&) {
            if (call == FCaptureCall && FState == TCaptureState::Capturing)
                capture();
        });
}

// One shot goes through the stitch as a plan of one slab: the browser's
// quick PNG and the strip encoder beat its default encoding on pages of
// text and photos (1440 x 6000: 1.84 s against 2.09 s a run) and tie on
// flat colour. Passing through it is also what proves the image whole: one
// that does not decode, or is not the size asked, is a failed attempt.
void TCaptureSession::CompleteSingleShot()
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
    auto work = std::make_shared<TDeliveryWork>();
    work->Shot = std::move(FPngBytes);
    work->Canvas.Width = w;
    work->Canvas.Height = h;
    work->Canvas.Band = h;
    work->Options = FOptions;
    work->ShotsDir = FServices.ShotsDir;
    StartDelivery(std::move(work), [this](TDeliveryWork& done) { SingleShotDelivered(done); });
}

void TCaptureSession::SingleShotDelivered(TDeliveryWork& work)
{
    if (!work.Ok) {
        FailCaptureAttempt(QStringLiteral("the image did not decode (%1)").arg(work.Reason));
        return;
    }
    FPngBytes = std::move(work.Png);
    TakeSaved(work);
    PostMessage(WM_SHOT_READY);
}

// ---------------------------------------------------------------------------
// Slabs

void TCaptureSession::MakeSlabPlan(int width, int height)
{
    FChunked = true;
    FChunkIndex = 0;
    FChunks.clear();
    FStitch.reset();

    const TSlabPlan plan = PlanSlabs(width, height, FChunkShrink, FOptions.CapturePixels);
    FChunkWidth = plan.Width;
    FStitchHeight = plan.TotalHeight;
    FChunkHeight = plan.SlabHeight;
    FChunkCount = plan.Count;
    FForceChunk = false;
    if (plan.CutFrom > 0) {
        FormLog(BudgetCutLine(plan));
        FBudgetCutFrom = plan.CutFrom;
        FShotHeight = plan.TotalHeight; // the status line and the notes tell the image as taken
    }
    FormLog(SlabPlanLine(plan, FChunkShrink));
}

void TCaptureSession::SendChunk(int index)
{
    if (!FChromium || !FChromium->Initialized() || index < 0 || index >= FChunkCount)
        return;
    const int y = index * FChunkHeight;
    FormLog(QStringLiteral("SendChunk: index=%1/%2, y=%3, clip=%4x%5")
                .arg(index + 1)
                .arg(FChunkCount)
                .arg(y)
                .arg(FChunkWidth)
                .arg(FChunkHeight));
    // Every slab asks for the full slab height, the last one too; the stitch crops it.
    const ICefDictionaryValue params
        = BuildCaptureParams(true, FClip.X, FClip.Y + y, FChunkWidth, FChunkHeight, true);
    SetStatus(stCapturing,
        QStringLiteral("Capturing chunk %1/%2 (%3 x %4, y=%5)...")
            .arg(index + 1)
            .arg(FChunkCount)
            .arg(FChunkWidth)
            .arg(FChunkHeight)
            .arg(y));
    // The bar moves on with every slab, from measuring's mark to just short
    // of the stitch's, so that a tall page shows it is getting on.
    if (FChunkCount > 0)
        emit ProgressChanged(
            kSlabsFirstPercent + (kStitchPercent - kSlabsFirstPercent) * index / FChunkCount);
    SendScreenshot(params);
}

void TCaptureSession::OnNextChunkMsg()
{
    if (!FChunked)
        return;
    if (FChunkIndex < FChunkCount)
        SendChunk(FChunkIndex);
    else
        PostMessage(WM_SHOT_READY);
}

void TCaptureSession::CollectChunk()
{
    // The first slab starts the stitch; each one is decoded and encoded
    // while the browser renders the next, and is not kept here. Without a
    // stream (a plan the stitch refuses) the slabs are kept for its answer.
    if (FChunkIndex == 0) {
        FStitch.reset();
        TStitchCanvas canvas;
        QString reason;
        if (PlanStitch(CurrentSlabPlan(), FChunkCount, canvas, reason, nullptr))
            FStitch = std::make_shared<TStitchStream>(canvas, false);
    }
    // A slab of another size would misplace every row below it; one that
    // does not decode is found by the stitch.
    int w = 0, h = 0;
    QString why;
    if (!ReadPngSize(FPngBytes, w, h, why) || w != FChunkWidth || h != FChunkHeight) {
        FStitch.reset();
        FChunks.clear();
        FailCaptureAttempt(why.isEmpty()
                ? QStringLiteral("slab %1 is %2 x %3 px, not the %4 x %5 px asked")
                      .arg(FChunkIndex + 1)
                      .arg(w)
                      .arg(h)
                      .arg(FChunkWidth)
                      .arg(FChunkHeight)
                : QStringLiteral("slab %1 did not decode (%2)").arg(FChunkIndex + 1).arg(why));
        return;
    }
    if (FStitch)
        FStitch->Add(FPngBytes);
    else
        FChunks.append(FPngBytes);
    FormLog(QStringLiteral("DevTools: chunk %1/%2 captured (y=%3)")
                .arg(FChunkIndex + 1)
                .arg(FChunkCount)
                .arg(static_cast<int64_t>(FChunkIndex) * FChunkHeight));
    FChunkIndex += 1;
    PostMessage(FChunkIndex < FChunkCount ? WM_NEXT_CHUNK : WM_SHOT_READY);
}

TSlabPlan TCaptureSession::CurrentSlabPlan() const
{
    TSlabPlan plan;
    plan.Width = FChunkWidth;
    plan.SlabHeight = FChunkHeight;
    plan.Count = FChunkCount;
    plan.TotalHeight = FStitchHeight;
    return plan;
}

bool TCaptureSession::StitchChunks(TDeliveryWork& work)
{
    const TLogLine log = [&work](const QString& line) { work.StitchLines << line; };
    PngBytes png;
    const bool ok = work.Stream ? work.Stream->Finish(png, work.Reason, log)
                                : StitchSlabs(work.Canvas, work.Chunks, png, work.Reason, log);
    work.Stream.reset();
    work.Chunks.clear();
    if (ok)
        work.Png = std::move(png);
    return ok;
}
