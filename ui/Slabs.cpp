// Slab capture. Pages beyond one safe capture are refused by
// SendCaptureScreenshot for now, so no slab plan is ever made and these
// stand in until slab capture and stitching arrive.
#include "Log.h"
#include "MainForm.h"

void TMainForm::SendChunk(int /*index*/) { }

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
    reason = QStringLiteral("Slab capture is not available.");
    return false;
}
