// The browser process ended under the window (killed, or a crash that took
// it whole): a new one is started and the page loaded again, as a renderer
// crash reloads it, instead of every command being refused from then on.
#include "Chromium.h"
#include "MainForm.h"
#include "UrlMask.h"

#include <QTabWidget>

void TMainForm::RestartEndedBrowser()
{
    if (FClosing || !FChromium || FChromium->Initialized())
        return;
    FBrowserReady = false;
    FSession->ForgetCalls();
    const bool capturing = FSession->Running();
    FormLog(QStringLiteral("RestartEndedBrowser: the browser process ended (capturing=%1), "
                           "starting a new one")
                .arg(capturing ? 1 : 0));
    if (!FServices.RestartBrowser || !FServices.RestartBrowser()) {
        FormLog(QStringLiteral("RestartEndedBrowser: the new browser did not start"));
        SetStatus(stIdle,
            QStringLiteral("The browser ended and could not be started again. Restart Lumacap."));
        return;
    }
    const QString url = FLastUrl.isEmpty() ? FChromium->DefaultUrl() : FLastUrl;
    FChromium->SetDefaultUrl(url);
    // The new page's load ends a capture's load when a capture was running,
    // and an Open's otherwise.
    FOpenPending = !capturing;
    FPageLoaded = false;
    if (!FChromium->CreateBrowser(FWindowParent)) {
        FormLog(QStringLiteral("RestartEndedBrowser: CreateBrowser refused"));
        SetStatus(stIdle,
            QStringLiteral("The browser ended and could not be started again. Restart Lumacap."));
        return;
    }
    FCreatePending = false;
    const QString text
        = QStringLiteral("The browser ended and was started again. Reloading the page...");
    if (capturing) {
        FSession->ResetCaptureState();
        FSession->AwaitReload(FOptions, text);
    } else {
        SetStatus(stIdle, text);
    }
}

bool TMainForm::SwitchBrowserFor(const QString& url, bool capturing)
{
    if (!FServices.BrowserFitsAddress || !FServices.RestartBrowserFor
        || FServices.BrowserFitsAddress(url))
        return false;
    // A file:// page in the unprivileged browser could not read root's file,
    // and a web page must not get root's browser.
    FormLog(QStringLiteral("SwitchBrowserFor: [%1] needs the browser of the other user, "
                           "restarting it (capturing=%2)")
                .arg(MaskUrlPasswords(url))
                .arg(capturing ? 1 : 0));
    FBrowserReady = false;
    FSession->ForgetCalls();
    FSession->ResetCaptureState();
    BeginCapture();
    FLastUrl = url;
    FPageLoaded = false;
    // The new page's load then ends the capture's load, or the Open's.
    FOpenPending = !capturing;
    FChromium->SetDefaultUrl(url);
    if (!FServices.RestartBrowserFor(url) || !FChromium->CreateBrowser(FWindowParent)) {
        FormLog(QStringLiteral("SwitchBrowserFor: the new browser did not start"));
        FOpenPending = false;
        SetStatus(stIdle,
            QStringLiteral("The browser could not be started for this address. Restart Lumacap."));
        return true;
    }
    FCreatePending = false;
    const QString text
        = QStringLiteral("Loading ") + MaskUrlPasswords(url) + QStringLiteral(" ...");
    if (capturing)
        FSession->AwaitReload(FOptions, text);
    else
        SetStatus(stIdle, text);
    return true;
}
