// Capture responses without data: the grace window, the retries and the
// give-up.
#include "CaptureSupport.h"

#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

namespace {

using CaptureRetries = CaptureTest;

const QString kNoDataField = QStringLiteral("response has no data field");

// A window whose single shot of a 1440 x 3000 page has just been sent.
int SendSingleShot(TMainForm& f)
{
    f.ResetCaptureState();
    f.FViewportOverridden = true;
    f.FFullSizeApplied = true;
    f.FCssWidth = 1440;
    f.FCssHeight = 3000;
    f.SendCaptureScreenshot();
    return f.FCaptureMsgId;
}

TEST_F(CaptureRetries, AGoodResponseInsideTheGraceWindowIsTaken)
{
    TMainForm& f = ReadyForm(AutoOptions());
    const int id = SendSingleShot(f);
    NewLogLines();
    chromium->Result(id, true, "{}");
    EXPECT_EQ(NewLogLines(),
        QStringList {
            QStringLiteral("DevTools: capture response had no data (response has no data "
                           "field) -- waiting up to 1200 ms for a good one before failing") });
    EXPECT_TRUE(f.FGraceArmed);
    EXPECT_TRUE(f.FGraceTimer->isActive());
    EXPECT_EQ(f.FGraceTicks, 8);
    for (int i = 0; i < 4; ++i) // 600 ms
        f.tmrShotGrace();

    const QByteArray png = SmallPng();
    chromium->Result(id, true, CaptureReply(png));
    EXPECT_EQ(Pixels(f.FPngBytes), Pixels(png));
    EXPECT_FALSE(f.FGraceArmed);
    EXPECT_FALSE(f.FGraceTimer->isActive());
    StdoutCatcher out;
    DeliverPosted();
    EXPECT_EQ(out.Take(), ("OK " + f.FOptions.OutPath + "\r\n").toUtf8());
    EXPECT_EQ(dispatched.captureErr, 0);
    EXPECT_EQ(exitCodes, std::vector<int> { 0 });
}

TEST_F(CaptureRetries, TwoDataLessResponsesFailOnceAfter1200Ms)
{
    TMainForm& f = ReadyForm();
    const int id = SendSingleShot(f);
    chromium->Result(id, true, "{}");
    NewLogLines();
    chromium->Result(id, false, "");
    EXPECT_EQ(NewLogLines(),
        QStringList { QStringLiteral("DevTools: another data-less capture response (success=false "
                                     "or result=NULL (DevTools side failure, see cef_debug.log)), "
                                     "still inside the grace window") });
    EXPECT_EQ(f.FFailReason, kNoDataField) << "the first reason is kept";
    for (int i = 0; i < 7; ++i)
        f.tmrShotGrace();
    DeliverPosted();
    EXPECT_EQ(dispatched.captureErr, 0) << "the second response does not extend the window";
    EXPECT_TRUE(f.FErrorText.isEmpty());
    f.tmrShotGrace();
    EXPECT_FALSE(f.FGraceTimer->isActive());
    EXPECT_EQ(f.FErrorText,
        QStringLiteral(
            "Capture failed: DevTools returned no image data.\n(detail: response has no data "
            "field)\n\nIf this keeps happening, the image handed to the compositor is\nprobably "
            "too large and got rejected (the compositor result\nchannel is "
            "CopyOutputResultSender). Check cef_debug.log next\nto the exe: look for \"rejected "
            "by interface\nviz.mojom.CopyOutputResultSender\" or\n"
            "\"VALIDATION_ERROR_DESERIALIZATION_FAILED\".\n\nMitigation: try a smaller viewport "
            "width, or a shorter page;\nvery tall pages are already split into slabs "
            "automatically\n(the log will show chunk/slab lines if that path ran)."));
    EXPECT_TRUE(LogHas(QStringLiteral("tmrShotGrace: grace window expired with no usable data, "
                                      "reporting failure (reason=response has no data field)")));
    DeliverPosted();
    EXPECT_EQ(dispatched.captureErr, 1);
}

// Whole automated runs whose screenshots keep failing: every attempt runs
// the sequence again, the failed single shot is taken again in slabs (two
// for this 1440 x 3000 page), and the third failure gives up with exit code 4.
TEST_F(CaptureRetries, RetriesThenSuccessOrGiveUp)
{
    const std::string good = CaptureReply(SmallPng());
    const std::string undecodable = R"({"data":"@@not base64@@"})";
    struct Row {
        const char* name;
        std::vector<std::string> replies; // per capture call; the last repeats
        int exitCode, attempts, captures;
        QStringList lines; // in this order among the log lines
    } rows[] = {
        { "one data-less single shot", { "{}", good }, 0, 2, 3,
            { QStringLiteral("OnCaptureErrMsg: retry 1 of 2 (attempt 2/3), reason=response has "
                             "no data field, forceChunk=1, chunkShrink=0") } },
        { "undecodable data", { undecodable, good }, 0, 2, 3,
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
        ReadyForm(options);
        captureReply = [&row](int n) {
            const size_t i = std::min(static_cast<size_t>(n), row.replies.size() - 1);
            return std::make_pair(true, row.replies[i]);
        };
        NewLogLines();
        chromium->LoadEnd(options.Url);
        StdoutCatcher out;
        Pump();
        const QByteArray printed = out.Take();
        EXPECT_EQ(exitCodes, std::vector<int> { row.exitCode });
        EXPECT_EQ(captureCalls, row.captures);
        EXPECT_EQ(printed.isEmpty(), row.exitCode != 0) << printed.data();
        if (row.exitCode == 0)
            EXPECT_EQ(QImage(options.OutPath).size(), QSize(1440, 3000));
        else
            EXPECT_FALSE(QFile::exists(options.OutPath));

        const QStringList lines = NewLogLines();
        qsizetype from = 0;
        for (const QString& expected : row.lines) {
            const qsizetype at = lines.indexOf(expected, from);
            EXPECT_GE(at, 0) << expected.toStdString();
            from = at < 0 ? from : at + 1;
        }
        // Each attempt measures, lays the page out whole and captures anew.
        for (int attempt = 1; attempt <= row.attempts; ++attempt)
            EXPECT_TRUE(
                lines.filter(QStringLiteral(", attempt=%1/3, chunk=0 |").arg(attempt)).size() == 2);
        EXPECT_EQ(chromium->CallsOf(QStringLiteral("Page.getLayoutMetrics")).size(),
            size_t(2 * row.attempts));
        form.reset();
        exitCodes.clear();
    }
}

TEST_F(CaptureRetries, GivesUpAtOnceWithoutALivePage)
{
    for (const bool autoMode : { false, true }) {
        SCOPED_TRACE(autoMode ? "automated" : "interactive");
        TShotOptions options = AutoOptions();
        options.AutoMode = autoMode;
        TMainForm& f = ReadyForm(options);
        SendSingleShot(f);
        f.FErrorText = QStringLiteral("Capture failed: could not decode the image data.");
        chromium->initialized = false;
        f.OnCaptureErrMsg();
        EXPECT_TRUE(LogHas(QStringLiteral("OnCaptureErrMsg: giving up after 1 attempts, reason=")));
        EXPECT_EQ(f.FStage, 0);
        EXPECT_EQ(f.prgProgress->value(), 0);
        EXPECT_EQ(f.sbStatus->currentMessage(), f.FErrorText);
        EXPECT_FALSE(f.btnStop->isEnabled());
        EXPECT_FALSE(f.FWaitTimer->isActive()) << "no retry is scheduled";
        EXPECT_EQ(exitCodes, autoMode ? std::vector<int> { 4 } : std::vector<int> {});
        EXPECT_EQ(messages, autoMode ? QStringList() : QStringList { f.FErrorText });
        form.reset();
        exitCodes.clear();
        messages.clear();
    }
}

} // namespace
