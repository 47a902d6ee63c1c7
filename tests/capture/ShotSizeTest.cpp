// The size a capture takes: the measured page at 100% in a full-page
// capture, the viewport otherwise or when nothing was measured, the page's
// height cut at the options' most and its width at the safe width.
#include "ShotSize.h"
#include "SlabPlan.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

TEST(ShotSize, FromTheMeasuredPageOrTheViewport)
{
    struct Row {
        const char* name;
        bool fullPage;
        int cssWidth, cssHeight;
        int width, height, truncatedFrom, widthCutFrom; // 0: not cut
    } rows[] = {
        { "measured page", true, 1500, 4200, 1500, 4200, 0, 0 },
        { "not measured", true, 0, 0, 1024, 768, 0, 0 },
        { "height not measured", true, 1500, -3, 1500, 768, 0, 0 },
        { "at the most", true, 1440, 30000, 1440, 30000, 0, 0 },
        { "one row past the most", true, 1440, 30001, 1440, 30000, 30001, 0 },
        { "far past the most", true, 1440, 2147483647, 1440, 30000, 2147483647, 0 },
        { "viewport only", false, 1500, 4200, 1024, 768, 0, 0 },
        { "viewport only, page past the most", false, 1440, 90000, 1024, 768, 0, 0 },
        { "one column below the safe width", true, 15624, 900, 15624, 900, 0, 0 },
        { "at the safe width", true, 15625, 900, 15625, 900, 0, 0 },
        { "one column past the safe width", true, 15626, 900, 15625, 900, 0, 15626 },
        { "three million wide", true, 3000000, 885, 15625, 885, 0, 3000000 },
        { "widest page int allows", true, 2147483647, 600, 15625, 600, 0, 2147483647 },
        { "past both", true, 3000000, 45000, 15625, 30000, 45000, 3000000 },
        { "viewport only, page past the safe width", false, 3000000, 900, 1024, 768, 0, 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TShotOptions options;
        options.Width = 1024;
        options.Height = 768;
        options.FullPage = row.fullPage;
        const TShotSize shot = PlanShotSize(options, row.cssWidth, row.cssHeight);
        EXPECT_EQ(shot.Width, row.width);
        EXPECT_EQ(shot.Height, row.height);
        EXPECT_EQ(shot.Truncated, row.truncatedFrom != 0);
        EXPECT_EQ(shot.TruncatedFrom, row.truncatedFrom);
        EXPECT_EQ(shot.WidthCutFrom, row.widthCutFrom);
    }
}

// Whatever the page measures, its slabs keep to the slab pixel budget at
// every shrink and the stitch to its memory budget, which cuts the height
// of a page past the safe width to the rows it holds at that width.
TEST(ShotSize, ThePlanOfAnyPageKeepsTheBudgets)
{
    struct Row {
        int cssWidth, cssHeight;
        int taken, budgetCutFrom; // the height the plan takes, the height the budget cut
    } rows[] = {
        { 15625, 3355, 3355, 0 }, // the most rows the budget holds at the safe width
        { 15625, 3356, 3355, 3356 },
        { 3000000, 900, 900, 0 },
        { 3000000, 45000, 3355, 30000 }, // the height cap first, then the budget
        { 2147483647, 2147483647, 3355, 30000 },
        { 20000, 30000, 3355, 30000 },
    };
    const int64_t slabBudget = 10'000'000;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.cssWidth << " x " << row.cssHeight);
        const TShotSize shot = PlanShotSize(TShotOptions(), row.cssWidth, row.cssHeight);
        for (int shrink : { 0, 1, 5 }) {
            const TSlabPlan plan = PlanSlabs(shot.Width, shot.Height, shrink);
            EXPECT_EQ(plan.Width, std::min(row.cssWidth, SafePageWidth));
            EXPECT_EQ(plan.TotalHeight, row.taken);
            EXPECT_EQ(plan.CutFrom, row.budgetCutFrom);
            EXPECT_LE(static_cast<int64_t>(plan.Width) * plan.SlabHeight, slabBudget);
            EXPECT_LE(static_cast<int64_t>(plan.Width) * plan.TotalHeight * 4, StitchBudgetBytes);
        }
    }
}

TEST(ShotSize, CutLines)
{
    EXPECT_EQ(TruncationLine(TShotOptions(), 45000),
        QStringLiteral("SendCaptureScreenshot: page height 45000 exceeds MaxPageHeight 30000 -> "
                       "height truncated, width kept at 100%"));
    EXPECT_EQ(WidthCutLine(3000000),
        QStringLiteral("SendCaptureScreenshot: page width 3000000 exceeds the safe width 15625 -> "
                       "width cut, height not scaled (100%)"));
}

} // namespace
