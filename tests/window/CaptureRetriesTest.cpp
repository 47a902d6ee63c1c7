// Capture responses without data: the grace window, the retries and the
// give-up.
#include "CaptureRun.h"

#include <QImageReader>

namespace {

using CaptureRetries = CaptureRun;

const QString kLongFailure = QStringLiteral(
    "Capture failed: the browser returned no image data (response has no data field).\n\n"
    "The image was probably too large for the browser's compositor. Try a smaller viewport "
    "width or a shorter page; very tall pages are already taken in slabs.");

TEST_F(CaptureRetries, AGoodResponseInsideTheGraceWindowIsTaken)
{
    const TShotOptions options = AutoOptions();
    AutoRun(options);
    Start();
    const int id = Run(kCapture);
    ASSERT_NE(id, 0);
    NewLogLines();
    Reply(true, "{}");
    EXPECT_EQ(NewLogLines(),
        QStringList {
            QStringLiteral("DevTools: capture response had no data (response has no data "
                           "field) -- waiting up to 1200 ms for a good one before failing") });
    EXPECT_TRUE(Running("tmrShotGrace"));
    Tick("tmrShotGrace", 4); // 600 ms

    const QByteArray png = SmallPng(1440, 3000);
    chromium->Result(id, true, CaptureReply(png));
    EXPECT_FALSE(Running("tmrShotGrace"));
    Run();
    EXPECT_EQ(standardOutput, "OK " + options.OutPath + "\n");
    EXPECT_EQ(dispatched.captureErr, 0);
    EXPECT_EQ(exitCodes, std::vector<int> { 0 });
    QFile file(options.OutPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(Pixels(file.readAll()), Pixels(png));
}

// The window opens once, for the first reason, and fails at its end; the
// interactive give-up shows the reason in a message box.
TEST_F(CaptureRetries, TwoDataLessResponsesFailOnceAfter1200Ms)
{
    Interactive();
    captureReply = [](int) { return std::make_pair(true, std::string("{}")); };
    Start();
    const int id = Run(kCapture);
    ASSERT_NE(id, 0);
    Reply(true, "{}");
    NewLogLines();
    chromium->Result(id, false, "");
    EXPECT_EQ(NewLogLines(),
        QStringList { QStringLiteral("DevTools: another data-less capture response (success=false "
                                     "or result=NULL (DevTools side failure, see cef_debug.log)), "
                                     "still inside the grace window") });
    const QString capturing = Status();
    Tick("tmrShotGrace", 7);
    DeliverPosted();
    EXPECT_EQ(dispatched.captureErr, 0) << "the second response does not extend the window";
    EXPECT_TRUE(Running("tmrShotGrace"));
    EXPECT_EQ(Status(), capturing);
    Tick("tmrShotGrace");
    EXPECT_FALSE(Running("tmrShotGrace"));
    EXPECT_EQ(NewLogLines(),
        QStringList { QStringLiteral("tmrShotGrace: grace window expired with no usable data, "
                                     "reporting failure (reason=response has no data field)") });
    DeliverPosted();
    EXPECT_EQ(dispatched.captureErr, 1);
    EXPECT_EQ(NewLogLines().value(0),
        QStringLiteral("OnCaptureErrMsg: retry 1 of 2 (attempt 2/3), reason=response has no data "
                       "field, forceChunk=1, chunkShrink=0"));

    // The retries fail the same way; the last one gives up.
    Run();
    EXPECT_EQ(messages, QStringList { kLongFailure });
    EXPECT_EQ(Status(), kLongFailure);
    EXPECT_EQ(Progress(), 0);
    EXPECT_TRUE(exitCodes.empty());
}

// Whole automated runs whose screenshots keep failing: every attempt runs
// the sequence again, the failed single shot is taken again in slabs (one
// for this 1440 x 3000 page), and the third failure gives up with exit code 4.
TEST_F(CaptureRetries, RetriesThenSuccessOrGiveUp)
{
    const std::string good = kFitting;
    const std::string undecodable = R"({"data":"@@not base64@@"})";
    struct Row {
        const char* name;
        std::vector<std::string> replies; // per capture call; the last repeats
        int exitCode, attempts, captures;
        QStringList lines; // in this order among the log lines
    } rows[] = {
        { "one data-less single shot", { "{}", good }, 0, 2, 2,
            { QStringLiteral("OnCaptureErrMsg: retry 1 of 2 (attempt 2/3), reason=response has "
                             "no data field, forceChunk=1, chunkShrink=0") } },
        { "undecodable data", { undecodable, good }, 0, 2, 2,
            { QStringLiteral("OnCaptureErrMsg: retry 1 of 2 (attempt 2/3), reason=, "
                             "forceChunk=1, chunkShrink=0") } },
        { "every shot data-less", { "{}" }, 4, 3, 3,
            { QStringLiteral("OnCaptureErrMsg: retry 1 of 2 (attempt 2/3), reason=response has "
                             "no data field, forceChunk=1, chunkShrink=0"),
                QStringLiteral("OnCaptureErrMsg: retry 2 of 2 (attempt 3/3), reason=response has "
                               "no data field, forceChunk=0, chunkShrink=1"),
                QStringLiteral("OnCaptureErrMsg: giving up after 3 attempts, reason=response has "
                               "no data field") } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TShotOptions options = AutoOptions(QString::fromUtf8(row.name) + ".png");
        AutoRun(options);
        captureReply = [&row](int n) {
            const size_t i = std::min(static_cast<size_t>(n), row.replies.size() - 1);
            return std::make_pair(true, row.replies[i]);
        };
        Start();
        Run();
        EXPECT_EQ(exitCodes, std::vector<int> { row.exitCode });
        EXPECT_EQ(captureCalls, row.captures);
        if (row.exitCode == 0) {
            EXPECT_EQ(standardOutput, "OK " + options.OutPath + "\n");
            EXPECT_EQ(QImageReader(options.OutPath).size(), QSize(1440, 3000));
        } else {
            EXPECT_TRUE(standardOutput.isEmpty()) << standardOutput.toStdString();
            EXPECT_FALSE(QFile::exists(options.OutPath));
        }

        const QStringList lines = NewLogLines();
        ExpectInOrder(lines, row.lines);
        // Each attempt measures, lays the page out whole and captures anew.
        for (int attempt = 1; attempt <= row.attempts; ++attempt)
            EXPECT_EQ(
                lines.filter(QStringLiteral(", attempt=%1/3, chunk=0 |").arg(attempt)).size(), 2);
        EXPECT_EQ(chromium->CallsOf(kMetrics).size(), size_t(2 * row.attempts));
    }
}

// A retry undoes the emulation and lays the page out again: every attempt,
// in either mode, is taken with the scrollbars hidden, as the first one is.
TEST_F(CaptureRetries, EveryAttemptIsTakenWithoutScrollbars)
{
    for (const bool fullPage : { true, false }) {
        SCOPED_TRACE(fullPage ? "full page" : "viewport only");
        TShotOptions options = AutoOptions(fullPage ? "full.png" : "viewport.png");
        options.FullPage = fullPage;
        AutoRun(options);
        captureReply = [](int n) {
            return std::make_pair(true, n == 0 ? std::string("{}") : std::string(kFitting));
        };
        Start();
        Run();
        EXPECT_EQ(exitCodes, std::vector<int> { 0 });
        std::vector<bool> hiddenAtCapture;
        bool hidden = false;
        for (const auto& call : chromium->devToolsCalls) {
            if (call.method == kScrollbars)
                hidden = call.params == R"({"hidden":true})";
            else if (call.method == kCapture)
                hiddenAtCapture.push_back(hidden);
        }
        EXPECT_GE(hiddenAtCapture.size(), 2u);
        EXPECT_EQ(std::count(hiddenAtCapture.begin(), hiddenAtCapture.end(), false), 0);
    }
}

// An image that does not decode, when the browser has gone meanwhile: no
// retry, the failure at once.
TEST_F(CaptureRetries, GivesUpAtOnceWithoutALivePage)
{
    const QString failure = QStringLiteral("Capture failed: could not decode the image data.");
    for (const bool autoMode : { false, true }) {
        SCOPED_TRACE(autoMode ? "automated" : "interactive");
        if (autoMode)
            AutoRun(AutoOptions());
        else
            Interactive();
        Start();
        ASSERT_NE(Run(kCapture), 0);
        Reply(true, R"({"data":"@@not base64@@"})");
        chromium->initialized = false;
        NewLogLines();
        DeliverPosted();
        EXPECT_EQ(dispatched.captureErr, 1);
        EXPECT_TRUE(NewLogLines().contains(
            QStringLiteral("OnCaptureErrMsg: giving up after 1 attempts, reason=")));
        EXPECT_EQ(Progress(), 0);
        EXPECT_EQ(Status(), failure);
        if (!autoMode) {
            EXPECT_FALSE(btnStop()->isEnabled());
        }
        EXPECT_FALSE(Running("tmrWait")) << "no retry is scheduled";
        EXPECT_EQ(exitCodes, autoMode ? std::vector<int> { 4 } : std::vector<int> {});
        EXPECT_EQ(messages, autoMode ? QStringList() : QStringList { failure });
    }
}

} // namespace
