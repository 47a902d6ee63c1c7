// Delivery of a finished capture: the file, the preview, the status line,
// the NOTE lines and the result line of the automated run.
#include "CaptureRun.h"

#include <QFileDialog>
#include <QLabel>
#include <QPixmap>
#include <QRegularExpression>
#include <QTabWidget>
#include <algorithm>

namespace {

using ResultDelivery = CaptureRun;

QString WidthNote(int requested, int laidOut)
{
    return QStringLiteral("NOTE: requested viewport width %1 but the page laid out at %2 px.\n"
                          "      The document overflows horizontally, so the document width "
                          "wins\n"
                          "      over the viewport width.\n")
        .arg(requested)
        .arg(laidOut);
}
QString HeightNote(int pageHeight, int written)
{
    return QStringLiteral("NOTE: page height %1 px exceeds MaxPageHeight 30000 px -> output "
                          "height truncated to %2 px (width not scaled - output stays 100%).\n")
        .arg(pageHeight)
        .arg(written);
}

QString WidthCutNote(int pageWidth)
{
    return QStringLiteral("NOTE: page width %1 px exceeds the safe width of 15625 px -> output "
                          "width cut to 15625 px (height not scaled - output stays 100%).\n")
        .arg(pageWidth);
}

// Standard output of a success is the NOTE lines, then the OK line.
TEST_F(ResultDelivery, AutomatedSuccessPrintsNotesThenOk)
{
    struct Row {
        const char* name;
        int width; // requested
        int pageWidth, pageHeight;
        QString notes;
    } rows[] = {
        { "laid out at the requested width", 1440, 1440, 3000, QString() },
        { "narrower document", 1440, 1200, 3000, WidthNote(1440, 1200) },
        { "wider document", 1440, 1600, 3000, WidthNote(1440, 1600) },
        { "cut at the cap", 300, 300, 45000, HeightNote(45000, 30000) },
        { "both, width first", 320, 333, 30001, WidthNote(320, 333) + HeightNote(30001, 30000) },
        { "past the safe width: laid out there, then cut", 1440, 3000000, 600,
            WidthNote(1440, 3000000) + WidthCutNote(3000000) },
        { "at the safe width", 1440, 15625, 600, WidthNote(1440, 15625) },
        { "past the safe width and the height cap, then the budget", 1440, 16000, 30001,
            WidthNote(1440, 16000) + WidthCutNote(16000) + HeightNote(30001, 3355)
                + "NOTE: page height 30000 px at width 15625 px exceeds the 200 MiB stitch "
                  "budget -> output height truncated to 3355 px (width not scaled - output "
                  "stays 100%).\n" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TShotOptions options = AutoOptions(QString::fromUtf8(row.name) + ".png");
        options.Width = row.width;
        AutoRun(options);
        pageWidth = row.pageWidth;
        pageHeight = row.pageHeight;
        Start();
        Run();
        EXPECT_EQ(exitCodes, std::vector<int> { 0 });
        EXPECT_EQ(standardOutput, row.notes + "OK " + options.OutPath + "\n");
        EXPECT_EQ(SavedPath(), options.OutPath);
    }
}

// A file that could not be written is no success: no OK line, exit code 4.
TEST_F(ResultDelivery, AutomatedRunWithoutAFileFails)
{
    TShotOptions options = AutoOptions(QStringLiteral("missing-folder/out.png"));
    AutoRun(options);
    Start();
    Run();
    EXPECT_EQ(standardOutput, QString());
    EXPECT_EQ(exitCodes, std::vector<int> { 4 });
    EXPECT_FALSE(QFile::exists(options.OutPath));
    EXPECT_TRUE(LogHas(QStringLiteral("OnShotReadyMsg: the PNG could not be written to [")
        + options.OutPath + "]"));
    EXPECT_EQ(Status(),
        QStringLiteral("Done: 1440 x 3000 px, preview generated (saving to disk failed)"));
}

// The window tells what the command line's NOTE lines tell: in the status
// bar and above the image in the Result tab, and nothing when there is none.
TEST_F(ResultDelivery, InteractiveResultSaysHowItDiffersFromWhatWasAsked)
{
    struct Row {
        const char* name;
        int pageWidth, pageHeight, httpStatus;
        QString notes; // joined by "; ", empty: none
    } rows[] = {
        { "as asked", 1440, 3000, 200, QString() },
        { "wider page", 1600, 3000, 200, "the page laid out at 1600 px, not the 1440 px asked" },
        { "error page", 1440, 3000, 404, "the server answered HTTP status 404" },
        { "cut at the height limit", 1440, 45000, 200,
            "cut at the height limit of 30000 px, from 45000 px" },
        { "both", 1600, 3000, 500,
            "the page laid out at 1600 px, not the 1440 px asked; the server answered HTTP "
            "status 500" },
        { "cut at the safe width", 3000000, 600, 200,
            "the page laid out at 3000000 px, not the 1440 px asked; cut at the safe width of "
            "15625 px, from 3000000 px" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Interactive();
        pageWidth = row.pageWidth;
        pageHeight = row.pageHeight;
        btnShot()->click();
        chromium->LoadEnd(pageUrl, row.httpStatus);
        Run();
        const int width = std::min(row.pageWidth, 15625);
        const int height = std::min(row.pageHeight, 30000);
        const QString differs = row.notes.isEmpty() ? QString() : " (" + row.notes + ")";
        EXPECT_EQ(Status(),
            QStringLiteral("Done: %1 x %2 px").arg(width).arg(height) + differs + ", saved to "
                + SavedPath());
        auto* note = form->findChild<QLabel*>(QStringLiteral("lblResultNote"));
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->isVisibleTo(tsResult()), !row.notes.isEmpty());
        if (!row.notes.isEmpty()) {
            EXPECT_EQ(note->text(), "Note: " + QString(row.notes).replace("; ", ".\nNote: ") + ".");
        }
    }
}

TEST_F(ResultDelivery, InteractiveCaptureIsSavedAndShown)
{
    const QString saveAs = tempDir.filePath(QStringLiteral("again.png"));
    services.RunSaveDialog = [&saveAs](QFileDialog& dialog) {
        dialog.selectFile(saveAs);
        return true;
    };
    Interactive();
    const QByteArray png = SmallPng(1440, 3000);
    captureReply = [&png](int) { return std::make_pair(true, CaptureReply(png)); };
    btnShot()->click();
    EXPECT_TRUE(btnStop()->isEnabled());
    EXPECT_FALSE(btnSavePng()->isEnabled());
    chromium->LoadEnd(pageUrl);
    Run();
    EXPECT_TRUE(exitCodes.empty());
    EXPECT_TRUE(standardOutput.isEmpty());

    const QRegularExpression name(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(AppFolder() + QStringLiteral("shots/shot_"))
        + QStringLiteral("\\d{8}_\\d{6}\\.png")));
    EXPECT_TRUE(name.match(SavedPath()).hasMatch()) << Status().toStdString();
    QFile file(SavedPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(Pixels(file.readAll()), Pixels(png)) << "the browser's pixels";

    EXPECT_EQ(imgPreview()->pixmap().size(), QSize(1440, 3000));
    EXPECT_EQ(imgPreview()->size(), QSize(1440, 3000)) << "one image pixel per screen pixel";
    EXPECT_EQ(pcMain()->currentWidget(), tsResult());
    EXPECT_TRUE(btnSavePng()->isEnabled());
    EXPECT_FALSE(btnStop()->isEnabled());
    EXPECT_EQ(Progress(), 100);
    EXPECT_EQ(Status(), QStringLiteral("Done: 1440 x 3000 px, saved to ") + SavedPath());

    // The image is kept for Save As...
    btnSavePng()->click();
    QFile again(saveAs);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(Pixels(again.readAll()), Pixels(png));
}

TEST_F(ResultDelivery, PreviewShowsTallPages)
{
    // 6000 x 6000 decodes to 144 MB, above the image loader's default limit.
    Interactive();
    pageWidth = 6000;
    pageHeight = 6000;
    Start();
    Run();
    EXPECT_EQ(Progress(), 100);
    EXPECT_EQ(imgPreview()->pixmap().size(), QSize(6000, 6000));
}

} // namespace
