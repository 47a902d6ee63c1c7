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
    int TotalHeight = 0; // the page's height; the last slab reaches past it

    // The page row the slab of this index starts at.
    int64_t Top(int index) const { return static_cast<int64_t>(index) * SlabHeight; }
};

// More pixels than one capture can safely carry.
bool ExceedsSingleShot(int width, int height);

// shrink: how many times the slab height is halved (once per failed attempt).
TSlabPlan PlanSlabs(int width, int height, int shrink);

// The log line that announces the plan.
QString SlabPlanLine(const TSlabPlan& plan, int shrink);
