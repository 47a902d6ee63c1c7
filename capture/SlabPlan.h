// The slab plan: a page beyond one safe capture is taken in full-width
// bands, one screenshot each, of a height that keeps every capture within a
// pixel budget and shrinks with each failed attempt.
#pragma once

#include <QString>
#include <cstdint>

// The most pixels one Page.captureScreenshot takes; more means slabs.
constexpr int64_t SafeSingleShotPixels = 10'000'000;

// The capture budget of a run of many pages at once. Each capture holds a
// bitmap of its size in the browser's GPU process and another in the browser
// on its way out; with several pages capturing at once these are most of the
// peak above the pages themselves. In the batch bench (40 pages, --jobs 4) it
// took the tree's peak from 1077 to 889 MB in the same time (11.8 s, 11.7
// before), every image the same as its single run's.
constexpr int64_t ManyPagesCapturePixels = 4'000'000;

struct TSlabPlan {
    int Width = 0;
    int SlabHeight = 0;
    int Count = 0;
    int TotalHeight = 0; // the height taken; the last slab reaches past it
    int CutFrom = 0; // the page's height when the stitch budget cut it, else 0
    int64_t Budget = SafeSingleShotPixels; // the most pixels of one capture

    // The page row the slab of this index starts at.
    int64_t Top(int index) const { return static_cast<int64_t>(index) * SlabHeight; }
};

// What the stitched image may hold, counted at 4 bytes per pixel.
constexpr int64_t StitchBudgetBytes = 209'715'200;

// The most rows of this width the stitch budget holds.
int64_t StitchBudgetRows(int width);

// More pixels than one capture of this budget carries. budget: the most
// pixels of one capture, at most SafeSingleShotPixels; 0 for that.
bool ExceedsSingleShot(int width, int height, int64_t budget = 0);

// shrink: how many times the slab height is halved (once per failed attempt).
// A height beyond the stitch budget is cut to it, so that no slab below the
// cut is ever taken.
TSlabPlan PlanSlabs(int width, int height, int shrink, int64_t budget = 0);

// The log line that announces the plan.
QString SlabPlanLine(const TSlabPlan& plan, int shrink);

// The log line of a budget cut (for a plan with CutFrom set).
QString BudgetCutLine(const TSlabPlan& plan);
