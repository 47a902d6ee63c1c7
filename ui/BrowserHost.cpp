// Browser creation with its retries, page loading and the page's events.
#include "FormHelpers.h"
#include "MainForm.h"

#include "Chromium.h"
#include "RunTexts.h"
#include "UrlMask.h"
#include "WindowParent.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <iterator>

void TMainForm::FormShow()
{
    FormLog(QStringLiteral("FormShow entered [this=") + PtrHex(this) + QStringLiteral(", ")
        + QStringLiteral("appMainForm=") + PtrHex(MainForm) + QStringLiteral("]"));

    if (!pcMain) {
        FormLog(QStringLiteral("FormShow: FATAL - pcMain is NULL, DFM did not load"));
        SetStatus(stIdle,
            QStringLiteral(
                "Failed to load the form resource: pcMain is NULL in the DFM. The embedded form "
                "resource name was probably mangled (see docs/DEPLOY.md)."));
        return;
    }
    if (!FChromium) {
        FormLog(QStringLiteral("FormShow: FATAL - FChromium is NULL"));
        return;
    }
    if (FBrowserReady) {
        FormLog(QStringLiteral("FormShow: browser already ready, nothing to do"));
        return;
    }

    if (pnlBrowserHost && FWindowParent) {
        // The view fills the panel until a viewport is asked for; then it
        // keeps that size, centred, and the panel scrolls what does not fit.
        FBrowserScroll = new QScrollArea(pnlBrowserHost);
        FBrowserScroll->setObjectName(QStringLiteral("sbBrowser"));
        FBrowserScroll->setFrameShape(QFrame::NoFrame);
        FBrowserScroll->setAlignment(Qt::AlignCenter);
        FBrowserScroll->setWidgetResizable(true);
        FBrowserScroll->setWidget(FWindowParent);
        if (QLayout* layout = pnlBrowserHost->layout()) {
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(FBrowserScroll);
        } else {
            FBrowserScroll->setGeometry(pnlBrowserHost->rect());
        }
        FBrowserScroll->show();
        FWindowParent->show();
        // The view draws into the window's own native surface; the handle
        // logged is that one.
        FormLog(QStringLiteral("FormShow: FWindowParent attached to pnlBrowserHost, handle=")
            + PtrHex(static_cast<uintptr_t>(FWindowParent->effectiveWinId())));
    }

    const bool accepted = FChromium->CreateBrowser(FWindowParent);
    FormLog(QStringLiteral("FormShow: CreateBrowser returned ") + TrueFalse(accepted));
    if (accepted) {
        FCreatePending = false;
        return;
    }

    FormLog(
        QStringLiteral("FormShow: CreateBrowser deferred (CEF not ready yet), arming retry timer"));
    FCreatePending = true;
    if (FRetryTimer) {
        FRetryTicks = 0;
        FRetryTimer->start();
    }
    SetStatus(stIdle, QStringLiteral("Starting the browser engine..."));
}

void TMainForm::AutoRetryTick()
{
    if (!FCreatePending || FBrowserReady || !FChromium || FClosing) {
        FRetryTimer->stop();
        return;
    }
    ++FRetryTicks;
    // The engine refused the browser so far; ask again.
    const bool accepted = FChromium->CreateBrowser(FWindowParent);
    if (LogThisTick(FRetryTicks)) {
        FormLog(QStringLiteral("AutoRetryTick #") + QString::number(FRetryTicks)
            + QStringLiteral(" phaseA: CreateBrowser -> ") + TrueFalse(accepted)
            + QStringLiteral(" (chromiumInit=") + Flag(FChromium->Initialized())
            + QStringLiteral(", ctxInit=") + Flag(FChromium->GlobalContextInitialized())
            + QStringLiteral(")"));
    }
    if (accepted) {
        FCreatePending = false;
        return;
    }
    if (FRetryTicks >= kPageRetryLimit) {
        FormLog(QStringLiteral("AutoRetryTick phaseA: gave up creating the browser (30s)"));
        FRetryTimer->stop();
        SetStatus(
            stIdle, QStringLiteral("The browser did not start within 30 s. Restart Lumacap."));
    }
}

void TMainForm::ContextInitialized()
{
    // The retry counts this as one of its ticks, so the budget stays as it was.
    if (!FCreatePending || FBrowserReady || !FChromium)
        return;
    FormLog(QStringLiteral("ContextInitialized: the engine runs, asking for the browser now"));
    AutoRetryTick();
}

void TMainForm::ChromiumAfterCreated(TChromium*)
{
    FBrowserReady = true;
    if (FStage == stIdle && !FOpenPending) {
        SetStatus(stIdle,
            QStringLiteral(
                "Browser ready. Enter a URL and click Capture, or click Open to interact "
                "with the page first."));
    }
    const bool initialized = FChromium && FChromium->Initialized();
    FormLog(QStringLiteral("ChromiumAfterCreated (autoMode=0, autoStarted=0, initialized=")
        + Flag(initialized) + QStringLiteral(")"));
}

void TMainForm::ChromiumLoadEnd(TChromium*, const TCefFrame* frame, int httpStatusCode)
{
    if (!frame || !frame->IsMain)
        return;
    const QString& url = frame->Url;
    FormLog(QStringLiteral("ChromiumLoadEnd: http=") + QString::number(httpStatusCode)
        + QStringLiteral(", stage=") + QString::number(FStage)
        + QStringLiteral(", autoMode=0, autoStarted=0, url=[") + MaskUrlPasswords(url)
        + QStringLiteral("]"));

    // A capture's load: the session, which hears it next, takes it on.
    if (FSession->State() == TCaptureState::Loading) {
        FPageLoaded = true;
        FOpenPending = false;
        return;
    }
    if (FOpenPending && !FSession->Running()) {
        if (IsBlankPage(url))
            return;
        FOpenPending = false;
        FPageLoaded = true;
        FormLog(QStringLiteral("ChromiumLoadEnd: Open finished, waiting for user interaction [")
            + MaskUrlPasswords(url) + QStringLiteral("]"));
        InteractiveLoadEnded();
        SetStatus(stIdle,
            QStringLiteral(
                "Page loaded. Interact with it in the Browser tab, then click Capture."));
    }
}

void TMainForm::ChromiumAddressChange(TChromium*, const QString& url)
{
    // Only the user's own browsing moves the box: a capture keeps the
    // address it was asked for, and text being typed stays.
    if (FClosing || !edtUrl || url.isEmpty() || IsBlankPage(url))
        return;
    if (FSession->Running())
        return;
    if (edtUrl->hasFocus() && edtUrl->isModified())
        return;
    if (edtUrl->text() != url)
        FormLog(QStringLiteral("ChromiumAddressChange: [") + url + QStringLiteral("]"));
    edtUrl->setText(url);
    // Capture then takes the page as the user has left it.
    FLastUrl = url;
}

void TMainForm::ChromiumLoadError(TChromium*, const TCefFrame* frame, int errorCode,
    const QString& errorText, const QString& failedUrl)
{
    if (!frame || !frame->IsMain)
        return;
    FormLog(QStringLiteral("ChromiumLoadError: code=") + QString::number(errorCode)
        + QStringLiteral(", text=[") + errorText + QStringLiteral("]") + QStringLiteral(", url=[")
        + failedUrl + QStringLiteral("]") + QStringLiteral(", closing=") + Flag(FClosing));

    // A load superseded by a newer one, or stopped as asked, is none the
    // engine reports: an aborted one (-3) is a download, a 204, a refused scheme.
    if (FClosing) {
        FormLog(QStringLiteral("ChromiumLoadError: suppressed benign abort (code=")
            + QString::number(errorCode) + QStringLiteral(", closing=") + Flag(FClosing)
            + QStringLiteral(")"));
        return;
    }

    // A capture hears it too, ends itself and reports it.
    if (FSession->Running())
        return;
    FOpenPending = false;
    FPageLoaded = false;
    if (btnStop)
        btnStop->setEnabled(false);
    SetStatus(stIdle, QStringLiteral("Load failed (%1): %2").arg(errorCode).arg(errorText));
    InteractiveLoadFailed(failedUrl, errorText);
    ShowMessage(LoadFailureText(failedUrl, errorText), TMessageKind::Warning);
}

void TMainForm::ChromiumRenderProcessTerminated(
    TChromium*, int status, int errorCode, const QString& errorText)
{
    FormLog(QStringLiteral("ChromiumRenderProcessTerminated: status=") + QString::number(status)
        + QStringLiteral(", errorCode=") + QString::number(errorCode) + QStringLiteral(", text=")
        + errorText);
    LogMemorySnapshot(QStringLiteral("renderer terminated"));

    if (FChromium && FChromium->Initialized() && FBrowserReady && !FClosing
        && FChromium->HasBrowser()) {
        FChromium->Reload();
        // The end of the reload is taken as a capture's load.
        FSession->AwaitReload(
            FOptions, QStringLiteral("The renderer restarted. Reloading the page..."));
    } else if (FChromium && !FChromium->Initialized() && FBrowserReady && !FClosing) {
        // Not inside the ended connection's own report.
        QTimer::singleShot(0, this, &TMainForm::RestartEndedBrowser);
    }
}
