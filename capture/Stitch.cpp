#include "Stitch.h"

#include "PngCodec.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace {

// zlib level of the stitched file. On a 1440 x 30000 page of text, photos
// and flat colour, 3 stitches in about 1.6 s; 1 saves 0.2 s for a file 4%
// larger, 6 takes twice as long for a file 5% smaller.
constexpr int StitchZlibLevel = 3;

void Log(const TLogLine& log, const QString& line)
{
    if (log)
        log(line);
}

} // namespace

bool PlanStitch(const TSlabPlan& plan, qsizetype slabCount, TStitchCanvas& canvas, QString& reason,
    const TLogLine& log)
{
    reason.clear();
    canvas = TStitchCanvas();
    if (slabCount == 0) {
        reason = QStringLiteral("No chunk data was received.");
        return false;
    }
    const int W = plan.Width;
    int64_t H = plan.TotalHeight >= 1 ? plan.TotalHeight
                                      : static_cast<int64_t>(plan.SlabHeight) * slabCount;
    if (W <= 0) {
        reason = QStringLiteral("Invalid chunk width.");
        return false;
    }
    const int64_t bytes = static_cast<int64_t>(W) * H * 4;
    const bool cut = bytes > StitchBudgetBytes;
    if (cut) {
        const int64_t newH = StitchBudgetBytes / (static_cast<int64_t>(W) * 4);
        Log(log,
            QStringLiteral("StitchChunks: canvas %1x%2 would need %3 MB, budget is 200 MB -> "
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
    canvas.Width = W;
    canvas.Height = static_cast<int>(H); // at most the budget's 52,428,800 rows
    canvas.Band = plan.SlabHeight >= 1 ? plan.SlabHeight : H;
    canvas.Cut = cut;
    return true;
}

bool StitchSlabs(const TStitchCanvas& canvas, const QList<PngBytes>& slabs, PngBytes& png,
    QString& reason, const TLogLine& log)
{
    reason.clear();
    const int W = canvas.Width;
    const int height = canvas.Height;
    const int64_t band = canvas.Band >= 1 ? canvas.Band : height;
    const qsizetype n = slabs.size();
    if (W <= 0) {
        reason = QStringLiteral("Invalid chunk width.");
        return false;
    }
    if (height <= 0) {
        reason = QStringLiteral("The stitched canvas exceeds the memory budget.");
        return false;
    }

    // The white canvas is never held as a bitmap: its rows go to the encoder
    // top to bottom, each taken from the slab whose band it lies in or left
    // white. Each slab keeps its own band (index x slab height), so one that
    // fails to decode leaves a white band and the page below stays in place.
    bool ok = false;
    QByteArray out;
    try {
        TPngRowEncoder encoder;
        const std::vector<uint8_t> white(static_cast<size_t>(W) * 3, 0xFF);
        std::vector<uint8_t> row(static_cast<size_t>(W) * 3, 0xFF);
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
            const PngBytes& entry = slabs[i];
            if (entry.isEmpty())
                continue;
            TRgbImage slab;
            QString why;
            if (!DecodePngRgb(entry, slab, why)) {
                Log(log,
                    QStringLiteral("StitchChunks: chunk %1 decode failed (%2), skipped")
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
            ok = encoder.Finish(out, error);
        if (!ok)
            reason = QStringLiteral("Stitching failed: ") + error;
    } catch (const std::exception& e) {
        ok = false;
        reason = QStringLiteral("Stitching failed: ") + QString::fromLocal8Bit(e.what());
    }

    if (ok) {
        int encodedW = 0, encodedH = 0;
        QString why;
        ReadPngSize(out, encodedW, encodedH, why);
        if (encodedW != W || encodedH != height) {
            ok = false;
            reason = QStringLiteral("Bitmap-to-PNG conversion failed (size %1x%2, expected %3x%4).")
                         .arg(encodedW)
                         .arg(encodedH)
                         .arg(W)
                         .arg(height);
        } else if (out.isEmpty()) {
            ok = false;
            reason = QStringLiteral("The stitched PNG encoded to zero bytes.");
        }
    }
    if (!ok)
        return false;
    Log(log,
        QStringLiteral("StitchChunks: %1 chunks -> %2x%3 px, png bytes=%4")
            .arg(n)
            .arg(W)
            .arg(height)
            .arg(out.size()));
    png = std::move(out);
    return true;
}
