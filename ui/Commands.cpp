// The window's commands: Capture, Open, Reload, Stop, Save As..., Copy
// Image, Open Containing Folder, Exit and the tab switch, with the options
// they read from the controls.
#include "Bytes.h"
#include "Chromium.h"
#include "FormHelpers.h"
#include "MainForm.h"
#include "NetErrors.h"
#include "UrlMask.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <algorithm>

namespace {

// A whole decimal number, or the fallback.
int32_t IntOr(const QString& text, int32_t fallback)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : fallback;
}

// "the server ..." as a sentence of its own.
QString Sentence(const QString& reason)
{
    if (reason.isEmpty())
        return reason;
    return reason.front().toUpper() + reason.mid(1) + QLatin1Char('.');
}

const QString& NotReadyText()
{
    static const QString text
        = QStringLiteral("The browser is not ready yet. Please try again in a moment.");
    return text;
}

} // namespace

// A refusal leaves options as they were: they may be those of a capture
// that is running.
void TMainForm::ReadOptionsFromControls(TShotOptions& options)
{
    TShotOptions read;
    const QString typed = edtUrl ? edtUrl->text().trimmed() : QString();
    read.Url = FServices.NormalizeUrl(typed);
    if (read.Url.isEmpty())
        throw EOptionsError(QStringLiteral("Please enter a URL."));
    if (FServices.IsValidAddress && !FServices.IsValidAddress(read.Url))
        throw EOptionsError(QStringLiteral("\"") + typed
            + QStringLiteral("\" is not a valid address.\n\nPlease enter a web address such as "
                             "https://www.example.com/ or a file path such as /tmp/page.html."));
    read.Width = std::clamp(IntOr(cboWidth ? cboWidth->currentText() : QString(), 1440), 200, 8000);
    if (chkFullPage)
        read.FullPage = chkFullPage->isChecked();
    read.WaitMs = std::clamp(IntOr(edtWait ? edtWait->text() : QString(), 1500), 0, 30000);
    read.Shaping = FPageShaping;
    options = read;
}

bool TMainForm::TakeOptionsFromControls()
{
    try {
        ReadOptionsFromControls(FOptions);
        return true;
    } catch (const EOptionsError& e) {
        ShowMessage(e.Message(), TMessageKind::Warning);
        return false;
    }
}

void TMainForm::btnShotClick()
{
    const bool initialized = FChromium && FChromium->Initialized();
    FormLog(QStringLiteral("btnShotClick: browserReady=") + Flag(FBrowserReady)
        + QStringLiteral(", chromium=") + PtrHex(FChromium) + QStringLiteral(", initialized=")
        + Flag(initialized));
    if (!FBrowserReady || !initialized) {
        ShowMessage(NotReadyText(), TMessageKind::Warning);
        return;
    }
    if (!TakeOptionsFromControls())
        return;
    RememberAddress(FOptions.Url);
    FormLog(QStringLiteral("btnShotClick: options ok, url=") + MaskUrlPasswords(FOptions.Url)
        + QStringLiteral(", viewport=") + QString::number(FOptions.Width)
        + QStringLiteral(", wait=") + QString::number(FOptions.WaitMs));

    if (SwitchBrowserFor(FOptions.Url, true))
        return;
    if (!FLastUrl.isEmpty() && FLastUrl == FOptions.Url && FPageLoaded) {
        // The page is on screen as the user left it; reloading would undo that.
        FormLog(QStringLiteral(
                    "btnShotClick: URL unchanged -> capturing the current page state (no reload) [")
            + MaskUrlPasswords(FLastUrl) + QStringLiteral("]"));
        BeginCapture();
        FSession->Start(FOptions, TCaptureStart::CurrentPage);
        return;
    }

    FOpenPending = false;
    FPageLoaded = false;
    BeginCapture();
    FLastUrl = FOptions.Url;
    FSession->Start(FOptions, TCaptureStart::Load);
}

void TMainForm::BeginInteractiveLoad()
{
    FSession->ResetForInteractiveLoad();
    // The Result tab still shows the last capture, and it stays the user's to
    // save, copy and find until the next capture replaces it.
    if (btnStop)
        btnStop->setEnabled(true);
    if (btnSavePng)
        btnSavePng->setEnabled(!FPngBytes.isEmpty());
    FOpenPending = true;
    FPageLoaded = false;
    if (pcMain && tsBrowser)
        pcMain->setCurrentWidget(tsBrowser);
}

void TMainForm::btnOpenClick()
{
    if (!FBrowserReady || !FChromium || !FChromium->Initialized()) {
        ShowMessage(NotReadyText(), TMessageKind::Warning);
        return;
    }
    if (!TakeOptionsFromControls())
        return;
    RememberAddress(FOptions.Url);
    FormLog(QStringLiteral("btnOpenClick: url=") + MaskUrlPasswords(FOptions.Url)
        + QStringLiteral(", viewport=") + QString::number(FOptions.Width));

    if (SwitchBrowserFor(FOptions.Url, false))
        return;
    BeginInteractiveLoad();
    AdjustViewportSize(FOptions.Width, FOptions.Height);
    FLastUrl = FOptions.Url;
    SetStatus(stIdle,
        QStringLiteral("Loading ") + MaskUrlPasswords(FOptions.Url) + QStringLiteral(" ..."));
    // The page options' setup first, when there is any.
    FSession->LoadPage(FOptions);
}

void TMainForm::OpenAtStart(const QString& url)
{
    if (edtUrl)
        edtUrl->setText(url);
    if (!FChromium || (FServices.IsValidAddress && !FServices.IsValidAddress(url))) {
        FormLog(QStringLiteral("OpenAtStart: [") + url + QStringLiteral("] left in the box"));
        return;
    }
    FormLog(QStringLiteral("OpenAtStart: [") + url + QStringLiteral("]"));
    // The browser loads it as soon as it exists; its end is an Open's end.
    FChromium->SetDefaultUrl(url);
    FOpenPending = true;
    FLastUrl = url;
}

void TMainForm::btnStopClick()
{
    if (FChromium)
        FChromium->StopLoad();
    FSession->Stop();
    // A load stopped before its page arrived leaves the last page in view:
    // the address box names that one again.
    if (FOpenPending && !FShownUrl.isEmpty() && FShownUrl != QLatin1String("about:blank")
        && edtUrl) {
        edtUrl->setText(FShownUrl);
        FLastUrl = FShownUrl;
        FPageLoaded = true;
    }
    FOpenPending = false;
    if (btnStop)
        btnStop->setEnabled(false);
    SetStatus(stIdle, QStringLiteral("Stopped."));
}

void TMainForm::InteractiveLoadEnded()
{
    // Nothing is left to stop once the user's page is in.
    if (btnStop && (FStage == stIdle || FStage == stDone))
        btnStop->setEnabled(false);
}

void TMainForm::InteractiveLoadFailed(const QString& url, const QString& errorText)
{
    InteractiveLoadEnded();
    // The browser shows a blank page of its own for the address that failed,
    // which the address box still names: the page says why.
    FShownUrl = url;
    if (FChromium && FChromium->Initialized())
        FChromium->ShowLoadFailure({ QStringLiteral("This page could not be loaded"),
            MaskUrlPasswords(url), Sentence(NetErrorReason(errorText)) });
}

QString LoadFailureText(const QString& url, const QString& errorText)
{
    return QStringLiteral("This page could not be loaded:\n") + MaskUrlPasswords(url)
        + QStringLiteral("\n\n") + Sentence(NetErrorReason(errorText));
}

void TMainForm::ClearPreview()
{
    FPreviewSource = QPixmap();
    FPreviewZoom = 1;
    if (imgPreview) {
        imgPreview->clear();
        imgPreview->resize(0, 0);
    }
    if (lblResultNote)
        lblResultNote->hide();
}

void TMainForm::btnSavePngClick()
{
    if (FPngBytes.isEmpty()) {
        ShowMessage(QStringLiteral("There is no screenshot to save yet."));
        return;
    }
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({ QStringLiteral("PNG image (*.png)"), QStringLiteral("All files (*)") });
    dialog.setDefaultSuffix(QStringLiteral("png"));
    // The window asks about an existing file itself, once, after the dialog.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    const QString folder = FLastSaveFolder.isEmpty() ? FServices.Home.ShotsDir : FLastSaveFolder;
    QDir().mkpath(folder);
    dialog.setDirectory(folder);
    dialog.selectFile(QStringLiteral("shot_")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"))
        + QStringLiteral(".png"));
    if (!FServices.RunSaveDialog || !FServices.RunSaveDialog(dialog))
        return;
    const QString path = dialog.selectedFiles().value(0);
    if (path.isEmpty())
        return;
    if (QFileInfo::exists(path)
        && !FServices.AskYesNo(this, QStringLiteral("Save As"),
            path + QStringLiteral(" already exists.\r\nDo you want to replace it?")))
        return;
    QString reason;
    if (SaveBytesToFile(FPngBytes, path, &reason)) {
        FLastSaveFolder = QFileInfo(path).absolutePath();
        FSavedPath = path; // the result's file from now on, for Open Containing Folder
        SetStatus(stDone, QStringLiteral("Saved to: ") + path);
        SyncCommandStates();
        return;
    }
    FormLog(QStringLiteral("btnSavePngClick: saving to [") + path + QStringLiteral("] failed: ")
        + reason);
    SetStatus(stDone, QStringLiteral("Saving to ") + path + QStringLiteral(" failed: ") + reason);
    ShowMessage(QStringLiteral("The screenshot could not be saved to\n") + path
            + QStringLiteral("\n\n") + reason,
        TMessageKind::Error);
}

void TMainForm::mnuSaveAsClick()
{
    btnSavePngClick();
}

void TMainForm::mnuReloadClick()
{
    if (!FBrowserReady || !FChromium || !FChromium->Initialized()) {
        ShowMessage(NotReadyText(), TMessageKind::Warning);
        return;
    }
    if (!FPageLoaded && !FOpenPending) {
        btnOpenClick();
        return;
    }
    FormLog(QStringLiteral("mnuReloadClick: url=") + FLastUrl);
    BeginInteractiveLoad();
    SetStatus(
        stIdle, QStringLiteral("Reloading ") + MaskUrlPasswords(FLastUrl) + QStringLiteral(" ..."));
    FChromium->Reload();
}

void TMainForm::mnuCopyImageClick()
{
    if (FPngBytes.isEmpty())
        return;
    const QImage image = QImage::fromData(FPngBytes, "PNG");
    if (image.isNull())
        return;
    QGuiApplication::clipboard()->setImage(image);
    SetStatus(FStage,
        QStringLiteral("Image copied to the clipboard (%1 x %2 px).")
            .arg(image.width())
            .arg(image.height()));
}

void TMainForm::mnuOpenFolderClick()
{
    if (FLastSaveFolder.isEmpty())
        return;
    // The file the result was last written to, selected in its folder.
    const QString file
        = FSavedPath.isEmpty() ? QString() : QFileInfo(FSavedPath).absoluteFilePath();
    if (!file.isEmpty() && QFileInfo(file).absolutePath() == FLastSaveFolder
        && FServices.ShowFileInFolder) {
        FServices.ShowFileInFolder(file);
        return;
    }
    if (FServices.OpenUrl)
        FServices.OpenUrl(QUrl::fromLocalFile(FLastSaveFolder));
}

void TMainForm::mnuFocusUrlClick()
{
    if (!edtUrl)
        return;
    edtUrl->setFocus(Qt::ShortcutFocusReason);
    edtUrl->selectAll();
}

void TMainForm::SyncCommandStates()
{
    const bool hasResult = btnSavePng && btnSavePng->isEnabled() && !FPngBytes.isEmpty();
    if (mnuStop && btnStop)
        mnuStop->setEnabled(btnStop->isEnabled());
    if (mnuSaveAs)
        mnuSaveAs->setEnabled(hasResult);
    if (mnuCopyImage)
        mnuCopyImage->setEnabled(hasResult);
    if (mnuOpenFolder)
        mnuOpenFolder->setEnabled(hasResult && !FLastSaveFolder.isEmpty());
}

void TMainForm::ShowMessage(const QString& text, TMessageKind kind)
{
    if (FServices.ShowMessage)
        FServices.ShowMessage(this, text, kind);
}

void TMainForm::mnuExitClick()
{
    close();
}

void TMainForm::pcMainChange()
{
    // The preview opens at its top-left corner.
    if (pcMain && sbPreview && tsResult && pcMain->currentWidget() == tsResult) {
        sbPreview->horizontalScrollBar()->setValue(0);
        sbPreview->verticalScrollBar()->setValue(0);
    }
}
