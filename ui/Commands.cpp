// The window's commands: Capture, Open, Stop, Save As..., Exit and the tab
// switch, with the options they read from the controls.
#include "Bytes.h"
#include "Chromium.h"
#include "FormHelpers.h"
#include "MainForm.h"
#include "UrlMask.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>

namespace {

// A whole decimal number, or the fallback.
int32_t IntOr(const QString& text, int32_t fallback)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : fallback;
}

const QString& NotReadyText()
{
    static const QString text
        = QStringLiteral("The browser is not ready yet. Please try again in a moment.");
    return text;
}

} // namespace

void TMainForm::ReadOptionsFromControls(TShotOptions& options)
{
    options = TShotOptions();
    options.Url = FServices.NormalizeUrl(edtUrl ? edtUrl->text() : QString());
    if (options.Url.isEmpty())
        throw EOptionsError(QStringLiteral("Please enter a URL."));
    options.Width
        = std::clamp(IntOr(cboWidth ? cboWidth->currentText() : QString(), 1440), 200, 8000);
    if (chkFullPage)
        options.FullPage = chkFullPage->isChecked();
    options.WaitMs = std::clamp(IntOr(edtWait ? edtWait->text() : QString(), 1500), 0, 30000);
}

void TMainForm::btnShotClick()
{
    const bool initialized = FChromium && FChromium->Initialized();
    FormLog(QStringLiteral("btnShotClick: browserReady=") + Flag(FBrowserReady)
        + QStringLiteral(", chromium=") + PtrHex(FChromium) + QStringLiteral(", initialized=")
        + Flag(initialized));
    if (!FBrowserReady || !initialized) {
        if (FAutoMode)
            ExitAutoRun(ecCaptureFailed);
        else
            FServices.ShowMessage(this, NotReadyText());
        return;
    }
    try {
        ReadOptionsFromControls(FOptions);
    } catch (const EOptionsError& e) {
        if (FAutoMode)
            ExitAutoRun(ecBadArguments);
        else
            FServices.ShowMessage(this, e.Message());
        return;
    }
    FormLog(QStringLiteral("btnShotClick: options ok, url=") + FOptions.Url
        + QStringLiteral(", viewport=") + QString::number(FOptions.Width)
        + QStringLiteral(", wait=") + QString::number(FOptions.WaitMs));

    if (!FAutoMode && !FLastUrl.isEmpty() && FLastUrl == FOptions.Url && FPageLoaded) {
        // The page is on screen as the user left it; reloading would undo that.
        FormLog(QStringLiteral(
                    "btnShotClick: URL unchanged -> capturing the current page state (no reload) [")
            + FLastUrl + QStringLiteral("]"));
        ResetCaptureState();
        if (pcMain && tsBrowser)
            pcMain->setCurrentWidget(tsBrowser);
        AdjustViewportSize(FOptions.Width, FOptions.Height);
        // Measuring then applies the viewport first, so a changed width takes effect.
        FViewportOverridden = false;
        StartSettleWait(QStringLiteral("Capturing the current page (waiting %1 ms)..."));
        return;
    }

    FOpenPending = false;
    FPageLoaded = false;
    ResetCaptureState();
    if (pcMain && tsBrowser)
        pcMain->setCurrentWidget(tsBrowser);
    AdjustViewportSize(FOptions.Width, FOptions.Height);
    // Laid out at the requested viewport from the first paint on.
    SendViewportOverride(FOptions.Width, FOptions.Height);
    FLastUrl = FOptions.Url;
    SetStatus(stLoading,
        QStringLiteral("Loading ") + MaskUrlPasswords(FOptions.Url) + QStringLiteral(" ..."));
    FChromium->LoadURL(FOptions.Url);
}

void TMainForm::btnOpenClick()
{
    if (!FBrowserReady || !FChromium || !FChromium->Initialized()) {
        FServices.ShowMessage(this, NotReadyText());
        return;
    }
    try {
        ReadOptionsFromControls(FOptions);
    } catch (const EOptionsError& e) {
        FServices.ShowMessage(this, e.Message());
        return;
    }
    FormLog(QStringLiteral("btnOpenClick: url=") + FOptions.Url + QStringLiteral(", viewport=")
        + QString::number(FOptions.Width));

    // The user works with the page as it normally looks: scrollbars back, no
    // full-size layout left over from a capture.
    SendClearDeviceMetrics();
    ResetCaptureState();
    FOpenPending = true;
    FPageLoaded = false;
    if (pcMain && tsBrowser)
        pcMain->setCurrentWidget(tsBrowser);
    AdjustViewportSize(FOptions.Width, FOptions.Height);
    FLastUrl = FOptions.Url;
    SetStatus(stIdle,
        QStringLiteral("Loading ") + MaskUrlPasswords(FOptions.Url) + QStringLiteral(" ..."));
    FChromium->LoadURL(FOptions.Url);
}

void TMainForm::btnStopClick()
{
    if (FChromium)
        FChromium->StopLoad();
    if (FWaitTimer)
        FWaitTimer->stop();
    SendRestorePage(); // the live page as the user left it
    if (btnStop)
        btnStop->setEnabled(false);
    SetStatus(stIdle, QStringLiteral("Stopped."));
}

void TMainForm::btnSavePngClick()
{
    if (FPngBytes.isEmpty()) {
        FServices.ShowMessage(this, QStringLiteral("There is no screenshot to save yet."));
        return;
    }
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({ QStringLiteral("PNG image (*.png)"), QStringLiteral("All files (*)") });
    dialog.setDefaultSuffix(QStringLiteral("png"));
    // Saving over a file is what the user asked for; no second question.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.selectFile(QStringLiteral("shot_")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"))
        + QStringLiteral(".png"));
    if (!FServices.RunSaveDialog || !FServices.RunSaveDialog(dialog))
        return;
    const QString path = dialog.selectedFiles().value(0);
    if (path.isEmpty())
        return;
    if (SaveBytesToFile(FPngBytes, path))
        SetStatus(stDone, QStringLiteral("Saved to: ") + path);
    else
        FServices.ShowMessage(this,
            QStringLiteral("Saving failed. Please check the permissions of the target path."));
}

void TMainForm::mnuSaveAsClick()
{
    btnSavePngClick();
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
