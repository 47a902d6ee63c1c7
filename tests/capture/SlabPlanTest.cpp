// The slab plan: the height from the pixel budget (one safe capture,
// 10,000,000 px, or the smaller one of many pages at once) within 256..8192, halved per failed
// attempt down to 256, enough slabs to reach the page's end, and the line that announces it; a
// height beyond the stitch budget cut to it.
#include "SlabPlan.h"

#include <gtest/gtest.h>

namespace {

TEST(SlabPlan, HeightsAndCounts)
{
    struct Row {
        const char* name;
        int width, height, shrink;
        int slabHeight, count;
        int64_t budget = 0;
    } rows[] = {
        { "1440 x 30000", 1440, 30000, 0, 6944, 5 },
        { "halved once", 1440, 30000, 1, 3472, 9 },
        { "halved twice", 1440, 30000, 2, 1736, 18 },
        { "halved four times", 1440, 30000, 4, 434, 70 },
        { "halving stops at 256", 1440, 30000, 5, 256, 118 },
        { "many halvings stay at 256", 1440, 30000, 40, 256, 118 },
        { "narrow page: at most 8192", 400, 30000, 0, 8192, 4 },
        { "narrow page halved", 400, 30000, 1, 4096, 8 },
        { "wide page", 20000, 1000, 0, 500, 2 },
        { "wider page: at least 256", 50000, 1000, 0, 256, 4 },
        { "no width: at most 8192", 0, 9000, 0, 8192, 2 },
        { "page of exactly two slabs", 1440, 13888, 0, 6944, 2 },
        { "one row past two slabs", 1440, 13889, 0, 6944, 3 },
        { "tallest page the budget holds at 1440", 1440, 36408, 0, 6944, 6 },
        { "many pages at once", 1440, 30000, 0, 2777, 11, ManyPagesCapturePixels },
        { "many pages at once, halved", 1440, 30000, 1, 1388, 22, ManyPagesCapturePixels },
        { "many pages at once, widest page", 15625, 1000, 0, 256, 4, ManyPagesCapturePixels },
        { "a budget past one safe capture is one", 1440, 30000, 0, 6944, 5, 50'000'000 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TSlabPlan plan = PlanSlabs(row.width, row.height, row.shrink, row.budget);
        EXPECT_EQ(plan.Width, row.width);
        EXPECT_EQ(plan.TotalHeight, row.height);
        EXPECT_EQ(plan.SlabHeight, row.slabHeight);
        EXPECT_EQ(plan.Count, row.count);
        // The last slab starts on the page and reaches its end.
        EXPECT_LT(plan.Top(plan.Count - 1), row.height);
        EXPECT_GE(plan.Top(plan.Count), row.height);
    }
}

// What the stitch could not hold is never captured: the plan ends at the cut.
TEST(SlabPlan, HeightBeyondTheStitchBudgetIsCut)
{
    struct Row {
        const char* name;
        int width, height;
        int taken, cutFrom, count;
    } rows[] = {
        { "8000 x 20000", 8000, 20000, 6553, 20000, 6 },
        { "exactly the budget", 8000, 6553, 6553, 0, 6 },
        { "one row past it", 8000, 6554, 6553, 6554, 6 },
        { "1440 x 30000 fits", 1440, 30000, 30000, 0, 5 },
        { "tallest page int allows", 1440, 2147483647, 36408, 2147483647, 6 },
        { "widest page", 20000, 30000, 2621, 30000, 6 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TSlabPlan plan = PlanSlabs(row.width, row.height, 0);
        EXPECT_EQ(plan.TotalHeight, row.taken);
        EXPECT_EQ(plan.CutFrom, row.cutFrom);
        EXPECT_EQ(plan.Count, row.count);
        EXPECT_LE(static_cast<int64_t>(plan.Width) * plan.TotalHeight * 4, StitchBudgetBytes);
        EXPECT_LT(plan.Top(plan.Count - 1), row.taken) << "no slab starts below the cut";
    }
}

TEST(SlabPlan, SingleShotLimitIsTenMillionPixels)
{
    struct Row {
        int width, height;
        bool exceeds;
        int64_t budget = 0;
    } rows[] = {
        { 1440, 6944, false }, // 9,999,360
        { 1440, 6945, true }, // 10,000,800
        { 1000, 10000, false }, // exactly 10,000,000
        { 1000, 10001, true },
        { 8000, 1251, true },
        { 65536, 65536, true }, // beyond int when multiplied in int
        { 1440, 0, false },
        { 1440, 2777, false, ManyPagesCapturePixels }, // 3,998,880
        { 1440, 2778, true, ManyPagesCapturePixels },
        { 1440, 6944, false, 50'000'000 }, // never past one safe capture
        { 1440, 6945, true, 50'000'000 },
    };
    for (const Row& row : rows)
        EXPECT_EQ(ExceedsSingleShot(row.width, row.height, row.budget), row.exceeds)
            << row.width << "x" << row.height << " of " << row.budget;
}

TEST(SlabPlan, Line)
{
    EXPECT_EQ(SlabPlanLine(PlanSlabs(1440, 30000, 0), 0),
        QStringLiteral("SendCaptureScreenshot: total 1440x30000 = 43M px exceeds "
                       "SafeSingleShotPixels (10M px) -> CHUNKED capture: 5 slabs of 1440x6944 "
                       "(shrink=0), slab budget 10M px"));
    EXPECT_EQ(SlabPlanLine(PlanSlabs(1440, 7000, 1), 1),
        QStringLiteral("SendCaptureScreenshot: total 1440x7000 = 10M px exceeds "
                       "SafeSingleShotPixels (10M px) -> CHUNKED capture: 3 slabs of 1440x3472 "
                       "(shrink=1), slab budget 10M px"));
    EXPECT_EQ(SlabPlanLine(PlanSlabs(8000, 20000, 0), 0),
        QStringLiteral("SendCaptureScreenshot: total 8000x6553 = 52M px exceeds "
                       "SafeSingleShotPixels (10M px) -> CHUNKED capture: 6 slabs of 8000x1250 "
                       "(shrink=0), slab budget 10M px"));
    // Within one safe capture, beyond the budget of many pages at once; past
    // one safe capture it reads as before.
    EXPECT_EQ(SlabPlanLine(PlanSlabs(1440, 6000, 0, ManyPagesCapturePixels), 0),
        QStringLiteral("SendCaptureScreenshot: total 1440x6000 = 8M px exceeds the capture "
                       "budget of many pages at once (4M px) -> CHUNKED capture: 3 slabs of "
                       "1440x2777 (shrink=0), slab budget 4M px"));
    EXPECT_EQ(SlabPlanLine(PlanSlabs(1440, 30000, 0, ManyPagesCapturePixels), 0),
        QStringLiteral("SendCaptureScreenshot: total 1440x30000 = 43M px exceeds "
                       "SafeSingleShotPixels (10M px) -> CHUNKED capture: 11 slabs of 1440x2777 "
                       "(shrink=0), slab budget 4M px"));
    EXPECT_EQ(BudgetCutLine(PlanSlabs(8000, 20000, 0)),
        QStringLiteral("SendCaptureScreenshot: page 8000x20000 would need 610 MB to stitch, "
                       "budget is 200 MB -> capturing the top 6553 rows only"));
    // The bytes are counted without overflow on the largest pages.
    EXPECT_EQ(BudgetCutLine(PlanSlabs(8000, 2000000000, 2)),
        QStringLiteral("SendCaptureScreenshot: page 8000x2000000000 would need 61035156 MB to "
                       "stitch, budget is 200 MB -> capturing the top 6553 rows only"));
}

} // namespace
