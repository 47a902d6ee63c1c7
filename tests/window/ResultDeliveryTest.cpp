// Delivery of a finished capture: the file, the preview, the status line,
// the NOTE lines and the result line of the automated run.
#include "CaptureSupport.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabWidget>

namespace {

using ResultDelivery = CaptureTest;

TEST_F(ResultDelivery, NoteLines)
{
    const QByteArray widthNote = "NOTE: requested viewport width 1440 but the page laid out at "
                                 "1600 px.\r\n"
                                 "      The document overflows horizontally, so the document "
                                 "width wins\r\n"
                                 "      over the viewport width.\r\n";
    struct Row {
        const char* name;
        int shotWidth, cssWidth, truncatedFrom, shotHeight;
        QByteArray out;
    } rows[] = {
        { "laid out at the requested width", 1440, 1440, 0, 3000, "" },
        { "narrower document", 1200, 1200, 0, 3000,
            "NOTE: requested viewport width 1440 but the page laid out at 1200 px.\r\n"
            "      The document overflows horizontally, so the document width wins\r\n"
            "      over the viewport width.\r\n" },
        { "wider document", 1600, 1440, 0, 3000, widthNote },
        { "output width unknown: the measured one", 0, 1600, 0, 3000, widthNote },
        { "no width at all", 0, 0, 0, 0, "" },
        { "cut at the cap", 1440, 1440, 45000, 30000,
            "NOTE: page height 45000 px exceeds MaxPageHeight 30000 px -> output height truncated "
            "to 30000 px (width not scaled - output stays 100%).\r\n" },
        { "cut, output height unknown: the cap", 1440, 1440, 45000, 0,
            "NOTE: page height 45000 px exceeds MaxPageHeight 30000 px -> output height truncated "
            "to 30000 px (width not scaled - output stays 100%).\r\n" },
        { "both, width first", 1600, 1600, 30001, 30000,
            widthNote
                + "NOTE: page height 30001 px exceeds MaxPageHeight 30000 px -> output height "
                  "truncated to 30000 px (width not scaled - output stays 100%).\r\n" },
    };
    TMainForm& f = ReadyForm();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        f.FShotWidth = row.shotWidth;
        f.FCssWidth = row.cssWidth;
        f.FTruncatedFrom = row.truncatedFrom;
        f.FShotHeight = row.shotHeight;
        StdoutCatcher out;
        f.WriteNoteLines();
        EXPECT_EQ(out.Take(), row.out);
    }
}

// Standard output of a success is the NOTE lines, then the OK line.
TEST_F(ResultDelivery, AutomatedSuccessPrintsNotesThenOk)
{
    TShotOptions options = AutoOptions(QStringLiteral("page.png"));
    options.Width = 320;
    TMainForm& f = ReadyForm(options);
    pageWidth = 333;
    pageHeight = 30001;
    chromium->LoadEnd(options.Url);
    StdoutCatcher out;
    Pump();
    EXPECT_EQ(out.Take(),
        ("NOTE: requested viewport width 320 but the page laid out at 333 px.\r\n"
         "      The document overflows horizontally, so the document width wins\r\n"
         "      over the viewport width.\r\n"
         "NOTE: page height 30001 px exceeds MaxPageHeight 30000 px -> output height truncated "
         "to 30000 px (width not scaled - output stays 100%).\r\n"
         "OK "
            + options.OutPath + "\r\n")
            .toUtf8());
    EXPECT_EQ(exitCodes, std::vector<int> { 0 });
    EXPECT_EQ(f.FSavedPath, options.OutPath);
}

// A file that could not be written is no success: no OK line, exit code 4.
TEST_F(ResultDelivery, AutomatedRunWithoutAFileFails)
{
    TShotOptions options = AutoOptions(QStringLiteral("missing-folder/out.png"));
    TMainForm& f = ReadyForm(options);
    chromium->LoadEnd(options.Url);
    StdoutCatcher out;
    Pump();
    EXPECT_EQ(out.Take(), QByteArray());
    EXPECT_EQ(exitCodes, std::vector<int> { 4 });
    EXPECT_TRUE(f.FSavedPath.isEmpty());
    EXPECT_FALSE(QFile::exists(options.OutPath));
    EXPECT_TRUE(LogHas(QStringLiteral("OnShotReadyMsg: the PNG could not be written to [")
        + options.OutPath + "]"));
    EXPECT_EQ(f.sbStatus->currentMessage(),
        QStringLiteral("Done: 1440 x 3000 px, preview generated (saving to disk failed)"));
}

TEST_F(ResultDelivery, InteractiveCaptureIsSavedAndShown)
{
    TMainForm& f = ReadyForm();
    const QByteArray png = SmallPng(40, 30);
    captureReply = [&png](int) { return std::make_pair(true, CaptureReply(png)); };
    StartCapture();
    EXPECT_TRUE(f.btnStop->isEnabled());
    EXPECT_FALSE(f.btnSavePng->isEnabled());
    Pump();
    EXPECT_TRUE(exitCodes.empty());

    const QRegularExpression name(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(AppFolder() + QStringLiteral("shots/shot_"))
        + QStringLiteral("\\d{8}_\\d{6}\\.png")));
    EXPECT_TRUE(name.match(f.FSavedPath).hasMatch()) << f.FSavedPath.toStdString();
    QFile file(f.FSavedPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(Pixels(file.readAll()), Pixels(png)) << "the browser's pixels";

    EXPECT_EQ(f.imgPreview->pixmap().size(), QSize(40, 30));
    EXPECT_EQ(f.imgPreview->size(), QSize(40, 30)) << "one image pixel per screen pixel";
    EXPECT_EQ(f.pcMain->currentWidget(), f.tsResult);
    EXPECT_TRUE(f.btnSavePng->isEnabled());
    EXPECT_FALSE(f.btnStop->isEnabled());
    EXPECT_EQ(f.FStage, 5);
    EXPECT_EQ(f.prgProgress->value(), 100);
    EXPECT_EQ(f.sbStatus->currentMessage(),
        QStringLiteral("Done: 1440 x 3000 px, saved to ") + f.FSavedPath);
    EXPECT_EQ(Pixels(f.FPngBytes), Pixels(png)) << "kept for Save As...";
}

} // namespace

TEST_F(ResultDelivery, PreviewShowsTallPagesAndIsSkippedWhereNobodySeesIt)
{
    // 6000 x 6000 decodes to 144 MB, above the image loader's default limit.
    const QByteArray big = SmallPng(6000, 6000);
    for (const bool automated : { false, true }) {
        TMainForm& f = ReadyForm();
        f.FAutoMode = automated;
        f.FPngBytes = big;
        f.OnShotReadyMsg();
        if (automated)
            EXPECT_TRUE(f.imgPreview->pixmap().isNull()) << "the automated run decodes no preview";
        else
            EXPECT_EQ(f.imgPreview->pixmap().size(), QSize(6000, 6000));
    }
}
