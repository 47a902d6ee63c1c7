// The size a capture takes: the measured page at 100% in a full-page
// capture, the viewport otherwise or when nothing was measured, and the
// page's height cut at the options' most.
#include "ShotSize.h"

#include <gtest/gtest.h>

namespace {

TEST(ShotSize, FromTheMeasuredPageOrTheViewport)
{
    struct Row {
        const char* name;
        bool fullPage;
        int cssWidth, cssHeight;
        int width, height, truncatedFrom; // truncatedFrom 0: not cut
    } rows[] = {
        { "measured page", true, 1500, 4200, 1500, 4200, 0 },
        { "not measured", true, 0, 0, 1024, 768, 0 },
        { "height not measured", true, 1500, -3, 1500, 768, 0 },
        { "at the most", true, 1440, 30000, 1440, 30000, 0 },
        { "one row past the most", true, 1440, 30001, 1440, 30000, 30001 },
        { "far past the most", true, 1440, 2147483647, 1440, 30000, 2147483647 },
        { "viewport only", false, 1500, 4200, 1024, 768, 0 },
        { "viewport only, page past the most", false, 1440, 90000, 1024, 768, 0 },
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
    }
}

TEST(ShotSize, TruncationLine)
{
    EXPECT_EQ(TruncationLine(TShotOptions(), 45000),
        QStringLiteral("SendCaptureScreenshot: page height 45000 exceeds MaxPageHeight 30000 -> "
                       "height truncated, width kept at 100%"));
}

} // namespace
