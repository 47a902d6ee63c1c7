// What the window shows of its capture session: the status line, the bar,
// the preview and the notes of a finished capture, and a failure's box.
#include "MainForm.h"

#include "Chromium.h"
#include "FormHelpers.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>

void TMainForm::CreateSession()
{
    TSessionServices services;
    services.Log = FServices.Log;
    services.LogMemorySnapshot = FServices.LogMemorySnapshot;
    services.TickCount = FServices.TickCount;
    services.CallBoundMs = FServices.CallBoundMs;
    services.ShotsDir = FServices.Home.ShotsDir;
    services.HostState = [this] { return HostState(); };
    FSession = new TCaptureSession(FChromium, std::move(services), this);
    connect(FSession, &TCaptureSession::StatusChanged, this, &TMainForm::SetStatus);
    connect(FSession, &TCaptureSession::StatusText, this, [this](const QString& text) {
        if (sbStatus)
            sbStatus->showMessage(text);
    });
    connect(FSession, &TCaptureSession::ProgressChanged, this, [this](int percent) {
        if (prgProgress)
            prgProgress->setValue(percent);
    });
    connect(FSession, &TCaptureSession::Finished, this, &TMainForm::SessionFinished);
    connect(FSession, &TCaptureSession::Failed, this, &TMainForm::SessionFailed);
}

QString TMainForm::HostState() const
{
    return QStringLiteral("windowState=") + WindowStateName(windowState()) + QStringLiteral(", ")
        + GeometryText();
}

void TMainForm::BeginCapture()
{
    FPngBytes.clear();
    FSavedPath.clear();
    ClearPreview();
    if (btnStop)
        btnStop->setEnabled(true);
    if (btnSavePng)
        btnSavePng->setEnabled(false);
    if (pcMain && tsBrowser)
        pcMain->setCurrentWidget(tsBrowser);
    AdjustViewportSize(FOptions.Width, FOptions.Height);
}

void TMainForm::SessionFinished(const TCaptureResult& result)
{
    FPngBytes = result.Png;
    FSavedPath = result.SavedPath;
    if (!result.SavedPath.isEmpty())
        FLastSaveFolder = QFileInfo(result.SavedPath).absolutePath();
    ShowPreview();
    if (btnStop)
        btnStop->setEnabled(false);
    if (btnSavePng)
        btnSavePng->setEnabled(true);
    // The window tells what the command line's NOTE lines tell (the status
    // line, with the notes, is the session's).
    ShowResultNotes(result.Notes);
    if (pcMain && tsResult)
        pcMain->setCurrentWidget(tsResult);
}

void TMainForm::SessionFailed(const TCaptureFailure& failure)
{
    if (btnStop)
        btnStop->setEnabled(false);
    SetStatus(stIdle, failure.Reason);
    if (FClosing)
        return;
    if (failure.ExitCode == ecLoadFailed) {
        FOpenPending = false;
        FPageLoaded = false;
        const QString url = failure.LoadErrorUrl.isEmpty() ? FOptions.Url : failure.LoadErrorUrl;
        InteractiveLoadFailed(url, failure.LoadErrorText);
        ShowMessage(LoadFailureText(url, failure.LoadErrorText), TMessageKind::Warning);
        return;
    }
    ShowMessage(failure.Reason, TMessageKind::Error);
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

void TMainForm::ShowResultNotes(const QStringList& notes)
{
    if (!lblResultNote)
        return;
    lblResultNote->setText(notes.isEmpty() ? QString()
                                           : QStringLiteral("Note: ")
                + notes.join(QStringLiteral(".\nNote: ")) + QLatin1Char('.'));
    lblResultNote->setVisible(!notes.isEmpty());
}
