/*
 * Sizes the stitched image and encodes it from slabs already in memory. PlanStitch turns a slab
 * plan into a canvas, or gives the reason there is none. StitchSlabs hands that canvas and the
 * slabs to a TStitchStream, whose worker thread does the encoding until Finish has joined it.
 */
#include "Stitch.h"

#include "StitchStream.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace {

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
        // A row 15625 pixels wide takes 62,500 bytes, so 3355 rows fit; a row larger than the
        // whole budget gives 0, refused below.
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
    // Without a slab height the first slab owns the whole canvas.
    canvas.Band = plan.SlabHeight >= 1 ? plan.SlabHeight : H;
    canvas.Cut = cut;
    return true;
}

bool StitchSlabs(const TStitchCanvas& canvas, const QList<PngBytes>& slabs, PngBytes& png,
    QString& reason, const TLogLine& log)
{
    TStitchStream stream(canvas, false);
    // The order of adding sets the band, so an empty slab is added too, or later ones would move
    // up.
    for (const PngBytes& slab : slabs)
        stream.Add(slab);
    return stream.Finish(png, reason, log);
}
