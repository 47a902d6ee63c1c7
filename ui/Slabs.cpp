// Slab capture: pages beyond one safe capture are taken in full-width bands,
// one screenshot each, and stitched into one PNG when the last has arrived.
#include "Chromium.h"
#include "MainForm.h"
#include "PngCodec.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace {

constexpr int64_t SlabPixelBudget = 4'000'000;
constexpr int LargestSlabHeight = 8192;
constexpr int SmallestSlabHeight = 256;
constexpr int64_t StitchBudgetBytes = 209'715'200; // counted at 4 bytes per pixel
// zlib level of the stitched file. On a 1440 x 30000 page of text, photos
// and flat colour, 3 stitches in about 1.6 s; 1 saves 0.2 s for a file 4%
// larger, 6 takes twice as long for a file 5% smaller.
constexpr int StitchZlibLevel = 3;

} // namespace

void TMainForm::MakeSlabPlan(int width, int height)
{
    FChunked = true;
    FChunkWidth = width;
    FStitchHeight = height;
    FChunkIndex = 0;
    if (FChunks)
        FChunks->clear();

    int h = static_cast<int>(SlabPixelBudget / std::max(width, 1));
    h = std::clamp(h, SmallestSlabHeight, LargestSlabHeight);
    for (int i = 0; i < FChunkShrink; ++i) {
        h /= 2;
        if (h < SmallestSlabHeight) {
            h = SmallestSlabHeight;
            break;
        }
    }
    FChunkHeight = h;
    FChunkCount = static_cast<int>((static_cast<int64_t>(height) + h - 1) / h);
    FForceChunk = false;
    FormLog(QStringLiteral("SendCaptureScreenshot: total %1x%2 = %3M px exceeds "
                           "SafeSingleShotPixels (10M px) -> CHUNKED capture: %4 slabs of %5x%6 "
                           "(shrink=%7)")
                .arg(width)
                .arg(height)
                .arg(static_cast<int64_t>(width) * height / 1'000'000)
                .arg(FChunkCount)
                .arg(FChunkWidth)
                .arg(FChunkHeight)
                .arg(FChunkShrink));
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
    reason.clear();
    const qsizetype n = FChunks ? FChunks->size() : 0;
    if (n == 0) {
        reason = QStringLiteral("No chunk data was received.");
        return false;
    }
    const int W = FChunkWidth;
    int64_t H = FStitchHeight >= 1 ? FStitchHeight : static_cast<int64_t>(FChunkHeight) * n;
    if (W <= 0) {
        reason = QStringLiteral("Invalid chunk width.");
        return false;
    }
    const int64_t bytes = static_cast<int64_t>(W) * H * 4;
    const bool cut = bytes > StitchBudgetBytes;
    if (cut) {
        const int64_t newH = StitchBudgetBytes / (static_cast<int64_t>(W) * 4);
        FormLog(QStringLiteral("StitchChunks: canvas %1x%2 would need %3 MB, budget is 200 MB -> "
                               "truncating output height to %4")
                    .arg(W)
                    .arg(H)
                    .arg(bytes / 1'048'576)
                    .arg(newH));
        H = newH;
    }
    if (H <= 0) {
        reason = QStringLiteral("The stitched canvas exceeds the memory budget.");
        return false;
    }
    const int height = static_cast<int>(H); // at most the budget's 52,428,800 rows
    LogMemorySnapshot(QStringLiteral("before stitch"));

    // The white canvas is never held as a bitmap: its rows go to the encoder
    // top to bottom, each taken from the slab whose band it lies in or left
    // white. Each slab keeps its own band (index x slab height), so one that
    // fails to decode leaves a white band and the page below stays in place.
    bool ok = false;
    QByteArray png;
    try {
        TPngRowEncoder encoder;
        const std::vector<uint8_t> white(static_cast<size_t>(W) * 3, 0xFF);
        std::vector<uint8_t> row(static_cast<size_t>(W) * 3, 0xFF);
        const int64_t band = FChunkHeight >= 1 ? FChunkHeight : H;
        int y = 0; // rows written so far
        QString error;
        ok = encoder.Begin(W, height, StitchZlibLevel, error);
        const auto writeWhiteUntil = [&](int end) {
            for (; ok && y < end; ++y)
                ok = encoder.WriteRow(white.data(), error);
        };
        for (qsizetype i = 0; ok && i < n; ++i) {
            const int64_t top = i * band;
            if (top >= height)
                break; // slabs that start at or below the cut are not decoded
            const PngBytes& entry = (*FChunks)[i];
            if (entry.isEmpty())
                continue;
            TRgbImage slab;
            QString why;
            if (!DecodePngRgb(entry, slab, why)) {
                FormLog(QStringLiteral("StitchChunks: chunk %1 decode failed (%2), skipped")
                            .arg(i + 1)
                            .arg(why));
                continue;
            }
            // The last slab may reach below the page's end: it is cropped.
            const int64_t bottom = i + 1 < n ? std::min<int64_t>(top + band, height) : height;
            const int rows = static_cast<int>(std::min<int64_t>(slab.Height, bottom - top));
            const size_t copy = static_cast<size_t>(std::min(slab.Width, W)) * 3;
            if (slab.Width < W)
                std::fill(row.begin(), row.end(), 0xFF);
            writeWhiteUntil(static_cast<int>(top));
            for (int r = 0; ok && r < rows; ++r, ++y) {
                const uint8_t* source = slab.Row(r);
                if (slab.Width != W) {
                    std::copy_n(source, copy, row.begin()); // a narrower slab keeps white beside it
                    source = row.data();
                }
                ok = encoder.WriteRow(source, error);
            }
        }
        writeWhiteUntil(height);
        if (ok)
            ok = encoder.Finish(png, error);
        if (!ok)
            reason = QStringLiteral("Stitching failed: ") + error;
    } catch (const std::exception& e) {
        ok = false;
        reason = QStringLiteral("Stitching failed: ") + QString::fromLocal8Bit(e.what());
    }

    if (ok) {
        int encodedW = 0, encodedH = 0;
        QString why;
        ReadPngSize(png, encodedW, encodedH, why);
        if (encodedW != W || encodedH != height) {
            ok = false;
            reason = QStringLiteral("Bitmap-to-PNG conversion failed (size %1x%2, expected %3x%4).")
                         .arg(encodedW)
                         .arg(encodedH)
                         .arg(W)
                         .arg(height);
        } else if (png.isEmpty()) {
            ok = false;
            reason = QStringLiteral("The stitched PNG encoded to zero bytes.");
        }
    }
    if (ok) {
        FPngBytes = std::move(png);
        // The status line and the height note report the image as written.
        if (cut)
            FShotHeight = height;
        FormLog(QStringLiteral("StitchChunks: %1 chunks -> %2x%3 px, png bytes=%4")
                    .arg(n)
                    .arg(W)
                    .arg(height)
                    .arg(FPngBytes.size()));
    }
    LogMemorySnapshot(QStringLiteral("after stitch"));
    return ok;
}
