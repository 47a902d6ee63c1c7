#include "SlabPlan.h"
#include "ShotSize.h"

#include <algorithm>

namespace {

// A slab is as large as one safe capture. Every slab beyond the viewport costs
// the browser two layouts of the whole page whatever its size, so the fewer
// the better: in one run the realistic 1440 x 30000 page took 3.9 s in 11
// slabs of 4,000,000 px and 3.2 s in 5 of 10,000,000 (bench/FIGURES.md). The
// bench builds other budgets to compare them (LUMACAP_SLAB_PIXEL_BUDGET).
#ifdef LUMACAP_SLAB_PIXEL_BUDGET
constexpr int64_t SlabPixelBudget = LUMACAP_SLAB_PIXEL_BUDGET;
#else
constexpr int64_t SlabPixelBudget = SafeSingleShotPixels;
#endif
constexpr int LargestSlabHeight = 8192;
constexpr int SmallestSlabHeight = 256;

// No slab carries more than one safe capture, and the lowest slab of the
// widest page still keeps to the budget.
static_assert(SlabPixelBudget <= SafeSingleShotPixels);
static_assert(static_cast<int64_t>(SafePageWidth) * SmallestSlabHeight <= SlabPixelBudget);
static_assert(static_cast<int64_t>(SafePageWidth) * SmallestSlabHeight <= ManyPagesCapturePixels);

int64_t CaptureBudget(int64_t budget)
{
    return budget > 0 ? std::min(budget, SafeSingleShotPixels) : SafeSingleShotPixels;
}

} // namespace

int64_t StitchBudgetRows(int width)
{
    return StitchBudgetBytes / (static_cast<int64_t>(std::max(width, 1)) * 4);
}

bool ExceedsSingleShot(int width, int height, int64_t budget)
{
    return static_cast<int64_t>(width) * height > CaptureBudget(budget);
}

TSlabPlan PlanSlabs(int width, int height, int shrink, int64_t budget)
{
    const int64_t slabBudget = std::min(SlabPixelBudget, CaptureBudget(budget));
    int h = static_cast<int>(slabBudget / std::max(width, 1));
    h = std::clamp(h, SmallestSlabHeight, LargestSlabHeight);
    for (int i = 0; i < shrink; ++i) {
        h /= 2;
        if (h < SmallestSlabHeight) {
            h = SmallestSlabHeight;
            break;
        }
    }
    TSlabPlan plan;
    // Where not one row fits, the stitch refuses the canvas instead.
    if (StitchBudgetRows(width) >= 1 && height > StitchBudgetRows(width)) {
        plan.CutFrom = height;
        height = static_cast<int>(StitchBudgetRows(width));
    }
    plan.Width = width;
    plan.Budget = slabBudget;
    plan.SlabHeight = h;
    plan.Count = static_cast<int>((static_cast<int64_t>(height) + h - 1) / h);
    plan.TotalHeight = height;
    return plan;
}

QString SlabPlanLine(const TSlabPlan& plan, int shrink)
{
    // A page within one safe capture goes in slabs for a smaller budget (or
    // after a failed shot, which the line has always told as the same).
    const int64_t pixels = static_cast<int64_t>(plan.Width) * plan.TotalHeight;
    const QString limit = pixels > plan.Budget && pixels <= SafeSingleShotPixels
        ? QStringLiteral("the capture budget of many pages at once (%1M px)")
              .arg(plan.Budget / 1'000'000)
        : QStringLiteral("SafeSingleShotPixels (10M px)");
    return QStringLiteral("SendCaptureScreenshot: total %1x%2 = %3M px exceeds %9 -> CHUNKED "
                          "capture: %4 slabs of %5x%6 (shrink=%7), slab budget %8M px")
        .arg(plan.Width)
        .arg(plan.TotalHeight)
        .arg(static_cast<int64_t>(plan.Width) * plan.TotalHeight / 1'000'000)
        .arg(plan.Count)
        .arg(plan.Width)
        .arg(plan.SlabHeight)
        .arg(shrink)
        .arg(plan.Budget / 1'000'000)
        .arg(limit);
}

QString BudgetCutLine(const TSlabPlan& plan)
{
    return QStringLiteral("SendCaptureScreenshot: page %1x%2 would need %3 MB to stitch, budget is "
                          "200 MB -> capturing the top %4 rows only")
        .arg(plan.Width)
        .arg(plan.CutFrom)
        .arg(static_cast<int64_t>(plan.Width) * plan.CutFrom * 4 / 1'048'576)
        .arg(plan.TotalHeight);
}
