// The slab plan: a page beyond one safe capture is taken in full-width
// bands, one screenshot each, of a height that keeps every capture within a
// pixel budget and shrinks with each failed attempt.
#pragma once

#include <QString>
#include <cstdint>

struct TSlabPlan {
    int Width = 0;
    int SlabHeight = 0;
    int Count = 0;
    int TotalHeight = 0; // the height taken; the last slab reaches past it
    int CutFrom = 0; // the page's height when the stitch budget cut it, else 0

    // The page row the slab of this index starts at.
    int64_t Top(int index) const { return static_cast<int64_t>(index) * SlabHeight; }
};

// What the stitched image may hold, counted at 4 bytes per pixel.
constexpr int64_t StitchBudgetBytes = 209'715'200;

// The most rows of this width the stitch budget holds.
int64_t StitchBudgetRows(int width);

// More pixels than one capture can safely carry.
bool ExceedsSingleShot(int width, int height);

// shrink: how many times the slab height is halved (once per failed attempt).
// A height beyond the stitch budget is cut to it, so that no slab below the
// cut is ever taken.
TSlabPlan PlanSlabs(int width, int height, int shrink);

// The log line that announces the plan.
QString SlabPlanLine(const TSlabPlan& plan, int shrink);

// The log line of a budget cut (for a plan with CutFrom set).
QString BudgetCutLine(const TSlabPlan& plan);
