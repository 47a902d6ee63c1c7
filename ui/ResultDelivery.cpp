// Delivery of a finished capture: the file, the preview, the status line
// and, in the automated run, the result lines and the exit.
#include "Bytes.h"
#include "Chromium.h"
#include "MainForm.h"
#include "ShotSize.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

void TMainForm::OnShotReadyMsg()
{
    SendClearDeviceMetrics();

    if (FChunked) {
        SetStatus(stCapturing, QStringLiteral("Stitching chunks into one image..."));
        if (prgProgress)
            prgProgress->setValue(kStitchPercent);
        QString reason;
        if (!StitchChunks(reason)) {
            FormLog(
                QStringLiteral("OnShotReadyMsg: stitch failed (") + reason + QStringLiteral(")"));
            FailCaptureAttempt(reason);
            return;
        }
        SaveResultPng();
    }

    // Nobody sees the preview of an automated run (its window is off-screen
    // or hidden), and decoding a tall page costs seconds and hundreds of MB.
    if (!FAutoMode)
        ShowPreview();
    if (btnStop)
        btnStop->setEnabled(false);
    if (btnSavePng)
        btnSavePng->setEnabled(true);

    const int shownWidth = FShotWidth > 0 ? FShotWidth : FCssWidth;
    const int shownHeight = FShotHeight > 0 ? FShotHeight : FCssHeight;
    const QString where = FSavedPath.isEmpty()
        ? QStringLiteral("preview generated (saving to disk failed)")
        : QStringLiteral("saved to ") + FSavedPath;
    // The window tells what the command line's NOTE lines tell.
    const QStringList notes = ResultNotes();
    ShowResultNotes(notes);
    const QString differs = notes.isEmpty()
        ? QString()
        : QStringLiteral(" (") + notes.join(QStringLiteral("; ")) + ')';
    SetStatus(stDone,
        QStringLiteral("Done: %1 x %2 px").arg(shownWidth).arg(shownHeight) + differs
            + QStringLiteral(", ") + where);
    if (pcMain && tsResult)
        pcMain->setCurrentWidget(tsResult);

    if (FSavedPath.isEmpty())
        FormLog(QStringLiteral("OnShotReadyMsg: the PNG could not be written to [") + FSaveTarget
            + QStringLiteral("]"));
    if (!FAutoMode)
        return;
    // A script reads "OK <path>" as success: without a file there is none.
    if (FSavedPath.isEmpty()) {
        ExitAutoRun(ecCaptureFailed);
        return;
    }
    WriteNoteLines();
    WriteStdout(QStringLiteral("OK ") + FSavedPath + QStringLiteral("\r\n"));
    ExitAutoRun(ecSuccess);
}

void TMainForm::SaveResultPng()
{
    const bool toOut = FAutoMode && !FOptions.OutPath.isEmpty();
    // "shots" exists after every run, even when --out names another place.
    FSavedPath = DefaultOutputPath(!toOut);
    if (toOut)
        FSavedPath = FOptions.OutPath;
    FSaveTarget = FSavedPath;
    QString reason;
    if (SaveBytesToFile(FPngBytes, FSavedPath, &reason)) {
        FLastSaveFolder = QFileInfo(FSavedPath).absolutePath();
    } else {
        FormLog(QStringLiteral("SaveResultPng: writing [") + FSavedPath
            + QStringLiteral("] failed: ") + reason);
        if (!toOut)
            QFile::remove(FSavedPath); // the empty file that claimed the name
        FSavedPath.clear();
    }
}

QString TMainForm::DefaultOutputPath(bool claim)
{
    const QString folder = FServices.Home.ShotsDir;
    // A folder that cannot be made shows up as a failed write.
    QDir().mkpath(folder);
    const QString stem = folder + QStringLiteral("/shot_")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    if (!claim)
        return stem + QStringLiteral(".png");
    // Runs in the same second would otherwise all write one name.
    const QString claimed = ClaimNumberedFile(stem, QStringLiteral(".png"));
    return claimed.isEmpty() ? stem + QStringLiteral(".png") : claimed;
}

void TMainForm::ShowPreview()
{
    if (FPngBytes.isEmpty() || !imgPreview)
        return;
    QBuffer buffer(&FPngBytes);
    QImageReader reader(&buffer, "PNG");
    // Qt refuses images above 128 MB by default; the largest capture (the
    // stitch budget, or an 8000 x 8000 viewport) needs a little more.
    reader.setAllocationLimit(320);
    const QImage image = reader.read();
    if (image.isNull())
        return;
    const QPixmap pixmap = QPixmap::fromImage(image);
    imgPreview->setPixmap(pixmap);
    // One image pixel per screen pixel; sbPreview scrolls what does not fit.
    imgPreview->resize(pixmap.size());
    // A new result is read from its top, wherever the last one was left.
    if (sbPreview) {
        sbPreview->horizontalScrollBar()->setValue(0);
        sbPreview->verticalScrollBar()->setValue(0);
    }
}

// The width NOTE tells the page's own width, not the cut image's.
int TMainForm::LaidOutWidth() const
{
    if (FWidthCutFrom > 0)
        return FWidthCutFrom;
    return FShotWidth > 0 ? FShotWidth : FCssWidth;
}

void TMainForm::WriteNoteLines()
{
    const int realised = LaidOutWidth();
    if (realised > 0 && realised != FOptions.Width) {
        WriteStdout(QStringLiteral("NOTE: requested viewport width ")
            + QString::number(FOptions.Width) + QStringLiteral(" but the page laid out at ")
            + QString::number(realised)
            + QStringLiteral(" px.\r\n"
                             "      The document overflows horizontally, so the document width "
                             "wins\r\n"
                             "      over the viewport width.\r\n"));
    }
    if (FWidthCutFrom > 0) {
        WriteStdout(QStringLiteral("NOTE: page width ") + QString::number(FWidthCutFrom)
            + QStringLiteral(" px exceeds the safe width of ") + QString::number(SafePageWidth)
            + QStringLiteral(" px -> output width cut to ") + QString::number(FShotWidth)
            + QStringLiteral(" px (height not scaled - output stays 100%).\r\n"));
    }
    if (FTruncatedFrom > 0) {
        const int cap = FOptions.MaxPageHeight;
        const int height = FShotHeight > 0 ? FShotHeight : cap;
        WriteStdout(QStringLiteral("NOTE: page height ") + QString::number(FTruncatedFrom)
            + QStringLiteral(" px exceeds MaxPageHeight ") + QString::number(cap)
            + QStringLiteral(" px -> output height truncated to ") + QString::number(height)
            + QStringLiteral(" px (width not scaled - output stays 100%).\r\n"));
    }
    if (FBudgetCutFrom > 0) {
        WriteStdout(QStringLiteral("NOTE: page height ") + QString::number(FBudgetCutFrom)
            + QStringLiteral(" px at width ") + QString::number(FChunkWidth)
            + QStringLiteral(" px exceeds the 200 MiB stitch budget -> output height truncated to ")
            + QString::number(FShotHeight)
            + QStringLiteral(" px (width not scaled - output stays 100%).\r\n"));
    }
    if (!FScrollerName.isEmpty()) {
        WriteStdout(QStringLiteral("NOTE: the page scrolls inside ") + FScrollerName
            + QStringLiteral(" -> expanded from ") + QString::number(FScrollerFrom)
            + QStringLiteral(" to ") + QString::number(FScrollerTo)
            + QStringLiteral(" px for the capture (the page itself does not scroll).\r\n"));
    }
    if (const int dialogs = FChromium ? FChromium->DialogsOpened() : 0; dialogs > 0) {
        WriteStdout(QStringLiteral("NOTE: the page opened %1 %2 -> answered at once (alert and "
                                   "confirm dismissed, prompt with an empty text); the image "
                                   "shows the page as it went on.\n")
                        .arg(dialogs)
                        .arg(dialogs == 1 ? QStringLiteral("dialog") : QStringLiteral("dialogs")));
    }
    // A captured error page is still a capture, but not of the page asked for.
    if (FPageStatus >= 400) {
        WriteStdout(QStringLiteral("NOTE: the server answered HTTP status ")
            + QString::number(FPageStatus)
            + QStringLiteral(" -> the image shows the page it sent with that status.\r\n"));
    }
}

QStringList TMainForm::ResultNotes() const
{
    QStringList notes;
    const int realised = LaidOutWidth();
    if (realised > 0 && realised != FOptions.Width)
        notes << QStringLiteral("the page laid out at %1 px, not the %2 px asked")
                     .arg(realised)
                     .arg(FOptions.Width);
    if (FWidthCutFrom > 0)
        notes << QStringLiteral("cut at the safe width of %1 px, from %2 px")
                     .arg(SafePageWidth)
                     .arg(FWidthCutFrom);
    if (FTruncatedFrom > 0)
        notes << QStringLiteral("cut at the height limit of %1 px, from %2 px")
                     .arg(FOptions.MaxPageHeight)
                     .arg(FTruncatedFrom);
    if (FBudgetCutFrom > 0)
        notes << QStringLiteral("cut to %1 px by the 200 MiB memory budget, from %2 px")
                     .arg(FShotHeight)
                     .arg(FBudgetCutFrom);
    if (!FScrollerName.isEmpty())
        notes << QStringLiteral("the page scrolls inside %1, expanded from %2 to %3 px")
                     .arg(FScrollerName)
                     .arg(FScrollerFrom)
                     .arg(FScrollerTo);
    if (const int dialogs = FChromium ? FChromium->DialogsOpened() : 0; dialogs > 0)
        notes << QStringLiteral("the page opened %1 dialog(s), answered at once").arg(dialogs);
    if (FPageStatus >= 400)
        notes << QStringLiteral("the server answered HTTP status %1").arg(FPageStatus);
    return notes;
}

void TMainForm::ShowResultNotes(const QStringList& notes)
{
    if (!lblResultNote)
        return;
    lblResultNote->setText(notes.isEmpty() ? QString()
                                           : QStringLiteral("Note: ")
                + notes.join(QStringLiteral(".\nNote: ")) + QLatin1Char('.'));
    lblResultNote->setVisible(!notes.isEmpty());
}
