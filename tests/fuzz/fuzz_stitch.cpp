// The stitch over slabs as the browser might send them: corrupt, truncated,
// of the wrong size or declaring huge dimensions. The first bytes choose the
// canvas; the rest, split at "|SLAB|", are the slabs.
#include "Stitch.h"

#include "PngCodec.h"
#include "StitchStream.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    TSlabPlan plan;
    plan.Width = 1 + data[0] % 64;
    plan.SlabHeight = 1 + data[1] % 64;
    plan.TotalHeight = data[2] & 1 ? 0 : 1 + (data[2] >> 1) * 2;
    const QByteArray rest(
        reinterpret_cast<const char*>(data + 4), static_cast<qsizetype>(size - 4));
    QList<PngBytes> slabs;
    const QByteArray marker("|SLAB|");
    for (qsizetype at = 0;;) {
        const qsizetype next = rest.indexOf(marker, at);
        slabs << rest.mid(at, next < 0 ? -1 : next - at);
        if (next < 0)
            break;
        at = next + marker.size();
    }
    if (data[3] & 1)
        slabs.removeLast();
    // Breadth over size: a tall canvas only repeats what a short one shows,
    // three stitches of it at a time.
    if (slabs.size() > 64)
        slabs.resize(64);
    plan.Count = static_cast<int>(slabs.size());
    if (plan.TotalHeight == 0)
        plan.TotalHeight = plan.Count * plan.SlabHeight;

    const TLogLine log = [](const QString&) {};
    TStitchCanvas canvas;
    QString reason;
    if (!PlanStitch(plan, slabs.size(), canvas, reason, log))
        return 0;
    // A success is a readable image of the canvas's size, whichever way it is
    // stitched: all at once, or streamed beside the capture with or without
    // white bands for slabs that do not decode.
    const auto check = [&](const PngBytes& png) {
        TRgbImage image;
        if (!DecodePngRgb(png, image, reason) || image.Width != canvas.Width
            || image.Height != canvas.Height)
            std::abort();
    };
    PngBytes whole;
    if (StitchSlabs(canvas, slabs, whole, reason, log))
        check(whole);
    for (const bool whiteBands : { true, false }) {
        TStitchStream stream(canvas, whiteBands);
        for (const PngBytes& slab : slabs)
            stream.Add(slab);
        PngBytes streamed;
        if (stream.Finish(streamed, reason, log))
            check(streamed);
    }
    return 0;
}
