// Slab capture: pages beyond one safe capture are taken in full-width bands,
// one screenshot each, stitched on a worker thread as they arrive.
#include "Chromium.h"
#include "DevToolsParams.h"
#include "MainForm.h"
#include "PngCodec.h"
#include "SlabPlan.h"
#include "Stitch.h"
#include "StitchStream.h"

#include <QProgressBar>
#include <utility>

void TMainForm::MakeSlabPlan(int width, int height)
{
    FChunked = true;
    FChunkIndex = 0;
    if (FChunks)
        FChunks->clear();
    FStitch.reset();

    const TSlabPlan plan = PlanSlabs(width, height, FChunkShrink);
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

void TMainForm::SendChunk(int index)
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
        = BuildCaptureParams(true, 0, y, FChunkWidth, FChunkHeight, true);
    SetStatus(stCapturing,
        QStringLiteral("Capturing chunk %1/%2 (%3 x %4, y=%5)...")
            .arg(index + 1)
            .arg(FChunkCount)
            .arg(FChunkWidth)
            .arg(FChunkHeight)
            .arg(y));
    // The bar moves on with every slab, from measuring's mark to just short
    // of the stitch's, so that a tall page shows it is getting on.
    if (prgProgress && FChunkCount > 0)
        prgProgress->setValue(
            kSlabsFirstPercent + (kStitchPercent - kSlabsFirstPercent) * index / FChunkCount);
    FCaptureConsumed = false;
    FCaptureMsgId = NextMsgId();
    SendDevTools(FCaptureMsgId, QStringLiteral("Page.captureScreenshot"), params);
}

void TMainForm::OnNextChunkMsg()
{
    if (!FChunked)
        return;
    if (FChunkIndex < FChunkCount)
        SendChunk(FChunkIndex);
    else
        PostMessage(WM_SHOT_READY);
}

void TMainForm::CollectChunk()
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
        if (FChunks)
            FChunks->clear();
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
    else if (FChunks)
        FChunks->append(FPngBytes);
    FormLog(QStringLiteral("DevTools: chunk %1/%2 captured (y=%3)")
                .arg(FChunkIndex + 1)
                .arg(FChunkCount)
                .arg(static_cast<int64_t>(FChunkIndex) * FChunkHeight));
    FChunkIndex += 1;
    PostMessage(FChunkIndex < FChunkCount ? WM_NEXT_CHUNK : WM_SHOT_READY);
}

TSlabPlan TMainForm::CurrentSlabPlan() const
{
    TSlabPlan plan;
    plan.Width = FChunkWidth;
    plan.SlabHeight = FChunkHeight;
    plan.Count = FChunkCount;
    plan.TotalHeight = FStitchHeight;
    return plan;
}

bool TMainForm::StitchChunks(QString& reason)
{
    const QList<PngBytes> none;
    const QList<PngBytes>& slabs = FChunks ? *FChunks : none;
    const std::shared_ptr<TStitchStream> stream = std::move(FStitch);
    TStitchCanvas canvas;
    const TLogLine log = [this](const QString& line) { FormLog(line); };
    if (!PlanStitch(
            CurrentSlabPlan(), stream ? stream->Added() : slabs.size(), canvas, reason, log))
        return false;
    LogMemorySnapshot(QStringLiteral("before stitch"));
    PngBytes png;
    const bool ok
        = stream ? stream->Finish(png, reason, log) : StitchSlabs(canvas, slabs, png, reason, log);
    if (ok) {
        FPngBytes = std::move(png);
        // The status line and the height note report the image as written.
        if (canvas.Cut)
            FShotHeight = canvas.Height;
    }
    LogMemorySnapshot(QStringLiteral("after stitch"));
    return ok;
}
