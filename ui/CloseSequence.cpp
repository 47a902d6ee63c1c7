// Closing: hide at once, let the browser close first, and make sure the
// process ends even when the browser or the engine's shutdown hangs.
#include "FormHelpers.h"
#include "MainForm.h"

#include "Chromium.h"
#include "Platform.h"

#include <QTimer>
#include <chrono>
#include <thread>

namespace {

constexpr uint32_t kBrowserCloseGraceMs = 1500;
constexpr auto kHardExitDelay = std::chrono::milliseconds(3000);

} // namespace

bool TMainForm::FormCloseQuery()
{
    // A close cannot be cancelled: every request after the first one closes.
    if (FClosing)
        return true;
    FClosing = true;

    const bool chromiumInit = FChromium && FChromium->Initialized();
    FormLog(QStringLiteral("FormCloseQuery: close requested, browserReady=") + Flag(FBrowserReady)
        + QStringLiteral(", chromiumInit=") + Flag(chromiumInit));

    if (FRetryTimer)
        FRetryTimer->stop();
    if (FCloseWatchdog)
        FCloseWatchdog->stop();
    if (FSession)
        FSession->Close();

    // The user sees the window go at once, whatever the browser does next.
    if (testAttribute(Qt::WA_WState_Created))
        hide();

    FServices.StartHardExitThread();

    if (chromiumInit) {
        FChromium->CloseBrowser(true);
        FCloseDeadline = FServices.TickCount() + kBrowserCloseGraceMs;
        if (FCloseWatchdog)
            FCloseWatchdog->start();
        return false;
    }
    return true;
}

void TMainForm::ChromiumBeforeClose(TChromium*)
{
    if (FRetryTimer)
        FRetryTimer->stop();
    FormLog(
        QStringLiteral("ChromiumBeforeClose: browser closed, closing the form (graceful path)"));
    close();
}

void TMainForm::CloseWatchdogTick()
{
    if (!FClosing) {
        FCloseWatchdog->stop();
        return;
    }
    if (FServices.TickCount() < FCloseDeadline)
        return;
    FormLog(QStringLiteral("CloseWatchdogTick: OnBeforeClose timed out, closing the form"));
    FCloseWatchdog->stop();
    close();
}

void TMainForm::ShutdownHardExitProc(const TLogSink& log)
{
    // Touches nothing of the window: it may run while the window's thread is
    // anywhere, the engine's shutdown included.
    std::this_thread::sleep_for(kHardExitDelay);
    if (log)
        log(QStringLiteral(
            "ShutdownHardExitProc: graceful shutdown timed out (3s), calling ExitProcess(0) -- the "
            "window was hidden already, so this is NOT a crash"));
    platform::ExitProcessNow(ecSuccess);
}

void TMainForm::FormDestroy()
{
    if (FRetryTimer)
        FRetryTimer->stop();
    if (FCloseWatchdog)
        FCloseWatchdog->stop();
    if (FSession)
        FSession->Close();
}
