// Every call of a capture has a bounded wait: one left unanswered past the
// bound ends the capture, the automated run with exit code 4 and the user's
// with the failure in the status bar and a box; what answers late then finds
// nothing waiting for it.
#include "CaptureRun.h"

#include <QFileInfo>

namespace {

using CallDeadline = CaptureRun;

struct Held {
    const char* name;
    QString method;
    int skip; // calls of that method answered before the one held
};

TEST_F(CallDeadline, TheCallLeftUnansweredEndsTheAutomatedRunWithExitFourAtItsBound)
{
    const Held cases[] = {
        { "the measurement", kMetrics, 0 },
        { "the full-size layout", kOverride, 1 },
        { "the page script", kEvaluate, 0 },
        { "the single shot", kCapture, 0 },
    };
    for (const Held& c : cases) {
        SCOPED_TRACE(c.name);
        TShotOptions options = AutoOptions();
        options.WaitMs = 0;
        AutoRun(options);
        Start();
        for (int i = 0; i < c.skip; ++i) {
            ASSERT_NE(Run(c.method), 0);
            Reply(true, "{}");
        }
        const int id = Run(c.method);
        ASSERT_NE(id, 0);
        NewLogLines();

        tickNow += kCallBoundMs - 1;
        Tick("tmrCallDeadline");
        EXPECT_TRUE(exitCodes.empty()) << "still inside the bound";

        tickNow += 1;
        Tick("tmrCallDeadline");
        EXPECT_EQ(exitCodes, std::vector<int> { 4 });
        const QStringList lines = NewLogLines();
        EXPECT_FALSE(
            lines
                .filter(
                    QStringLiteral("DevTools: no answer to %1 (id=%2) after").arg(c.method).arg(id))
                .isEmpty())
            << lines.join('\n').toStdString();
        EXPECT_FALSE(QFileInfo::exists(options.OutPath));
        EXPECT_TRUE(standardOutput.isEmpty());
        tickNow += 100000; // the next case starts afresh
    }
}

TEST_F(CallDeadline, TheUsersCaptureFailsWithABoxAndALateAnswerStartsNothing)
{
    Interactive();
    Start();
    const int id = Run(kCapture);
    ASSERT_NE(id, 0);
    tickNow += kCallBoundMs;
    Tick("tmrCallDeadline");
    const QString failure
        = QStringLiteral("Capture failed: the browser did not answer Page.captureScreenshot "
                         "within 60 s.");
    EXPECT_EQ(Status(), failure);
    EXPECT_EQ(messages, QStringList { failure });
    EXPECT_FALSE(btnStop()->isEnabled());

    const size_t calls = chromium->devToolsCalls.size();
    chromium->Result(id, true, "{\"data\":\"iVBORw0KGgo=\"}");
    Run();
    EXPECT_EQ(chromium->devToolsCalls.size(), calls);
    EXPECT_EQ(Status(), failure);
    EXPECT_FALSE(Running("tmrCallDeadline"));
}

// Each call has its own bound: a slow browser that answers every call inside
// it gets its image however long the whole capture takes.
TEST_F(CallDeadline, ABrowserAnsweringEachCallInsideTheBoundGetsItsImage)
{
    TShotOptions options = AutoOptions();
    options.WaitMs = 0;
    AutoRun(options);
    Start();
    // The first measurement, the full-size layout and the screenshot, each
    // answered just inside its bound.
    for (const QString& method : { kMetrics, kOverride, kCapture }) {
        SCOPED_TRACE(method.toStdString());
        ASSERT_NE(Run(method), 0);
        tickNow += kCallBoundMs - 1;
        Tick("tmrCallDeadline");
        Reply(true,
            method == kMetrics       ? MetricsJson(pageWidth, pageHeight)
                : method == kCapture ? kFitting
                                     : "{}");
    }
    Run();
    EXPECT_EQ(exitCodes, std::vector<int> { 0 });
    EXPECT_TRUE(QFileInfo::exists(options.OutPath));
}

} // namespace
