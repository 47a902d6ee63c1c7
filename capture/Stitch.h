// The stitch: the slab PNGs of a plan put together into one PNG, row by
// row, so that the whole page never exists in memory as a bitmap.
#pragma once

#include "CaptureTypes.h"
#include "SlabPlan.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>

using TLogLine = std::function<void(const QString& line)>;

// What the stitch writes: the plan's width and height, the height cut to
// what fits the memory budget.
struct TStitchCanvas {
    int Width = 0;
    int Height = 0; // rows written
    int64_t Band = 0; // rows each slab owns, counted from the top
    bool Cut = false; // the height was cut to the budget
};

// Sizes the canvas for slabCount slabs of the plan, logging a cut. Without a
// page height the slabs' own heights add up to it.
bool PlanStitch(const TSlabPlan& plan, qsizetype slabCount, TStitchCanvas& canvas, QString& reason,
    const TLogLine& log);

// Encodes the canvas, each slab in its band and white elsewhere: a slab that
// does not decode fails the stitch (an empty one leaves a white band),
// the last slab is cropped at the canvas's end, a narrower one keeps white
// beside it. png is set only on success.
bool StitchSlabs(const TStitchCanvas& canvas, const QList<PngBytes>& slabs, PngBytes& png,
    QString& reason, const TLogLine& log);
