// Slab capture: pages beyond one safe capture are taken in full-width bands,
// one screenshot each, and stitched into one PNG when the last has arrived.
#include "Chromium.h"
#include "DevToolsParams.h"
#include "MainForm.h"
#include "SlabPlan.h"
#include "Stitch.h"

#include <utility>

void TMainForm::MakeSlabPlan(int width, int height)
{
    FChunked = true;
    FChunkIndex = 0;
    if (FChunks)
        FChunks->clear();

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
    const ICefDictionaryValue params = BuildCaptureParams(true, 0, y, FChunkWidth, FChunkHeight);
    SetStatus(stCapturing,
        QStringLiteral("Capturing chunk %1/%2 (%3 x %4, y=%5)...")
            .arg(index + 1)
            .arg(FChunkCount)
            .arg(FChunkWidth)
            .arg(FChunkHeight)
            .arg(y));
    FCaptureConsumed = false;
    FCaptureMsgId = NextMsgId();
    FChromium->ExecuteDevToolsMethod(
        FCaptureMsgId, QStringLiteral("Page.captureScreenshot"), params);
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
    if (FChunks)
        FChunks->append(FPngBytes);
    FormLog(QStringLiteral("DevTools: chunk %1/%2 captured (y=%3)")
                .arg(FChunkIndex + 1)
                .arg(FChunkCount)
                .arg(static_cast<int64_t>(FChunkIndex) * FChunkHeight));
    FChunkIndex += 1;
    PostMessage(FChunkIndex < FChunkCount ? WM_NEXT_CHUNK : WM_SHOT_READY);
}

bool TMainForm::StitchChunks(QString& reason)
{
    const QList<PngBytes> none;
    const QList<PngBytes>& slabs = FChunks ? *FChunks : none;
    TSlabPlan plan;
    plan.Width = FChunkWidth;
    plan.SlabHeight = FChunkHeight;
    plan.Count = FChunkCount;
    plan.TotalHeight = FStitchHeight;
    TStitchCanvas canvas;
    if (!PlanStitch(
            plan, slabs.size(), canvas, reason, [this](const QString& line) { FormLog(line); }))
        return false;
    LogMemorySnapshot(QStringLiteral("before stitch"));
    PngBytes png;
    const bool ok
        = StitchSlabs(canvas, slabs, png, reason, [this](const QString& line) { FormLog(line); });
    if (ok) {
        FPngBytes = std::move(png);
        // The status line and the height note report the image as written.
        if (canvas.Cut)
            FShotHeight = canvas.Height;
    }
    LogMemorySnapshot(QStringLiteral("after stitch"));
    return ok;
}
