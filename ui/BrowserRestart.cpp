// The browser process ended under the window (killed, or a crash that took
// it whole): a new one is started and the page loaded again, as a renderer
// crash reloads it, instead of every command being refused from then on.
#include "Chromium.h"
#include "MainForm.h"

void TMainForm::RestartEndedBrowser()
{
    if (FClosing || !FChromium || FChromium->Initialized() || FAutoMode)
        return;
    FBrowserReady = false;
    FCallDeadlines.Clear();
    const bool capturing = FStage == stLoading || FStage == stCountdown || FStage == stMeasuring
        || FStage == stCapturing;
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
    SetStatus(capturing ? stLoading : stIdle,
        QStringLiteral("The browser ended and was started again. Reloading the page..."));
}
