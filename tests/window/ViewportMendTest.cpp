// After the full-size re-raster the viewport override is sent again and the
// page is measured as soon as the browser acknowledges it; a Stop pressed
// while that acknowledgement is awaited ends the capture there.
#include "CaptureRun.h"

namespace {

using ViewportMend = CaptureRun;

TEST_F(ViewportMend, StopWhileTheOverrideIsAwaitedMeasuresNothing)
{
    Interactive();
    Start();
    for (int i = 0; i < 2; ++i) { // the first viewport override, then the full-size layout
        ASSERT_NE(Run(kOverride), 0);
        Reply(true, "{}");
    }
    ASSERT_NE(Run(kOverride), 0) << "the viewport override sent again";
    EXPECT_EQ(Status(), QStringLiteral("Re-laying out the page at viewport width 1440..."));
    const size_t measured = chromium->CallsOf(kMetrics).size();
    btnStop()->click();
    Reply(true, "{}");
    Run();
    EXPECT_EQ(chromium->CallsOf(kMetrics).size(), measured);
    EXPECT_TRUE(chromium->CallsOf(kCapture).empty());
    EXPECT_EQ(Status(), QStringLiteral("Stopped."));
}

} // namespace
