/*
 * Runs one page from creation to a single outcome. Start asks the engine for a browser, and one
 * 250 ms timer both repeats a refused request and bounds the wait for the load. The main frame's
 * load end hands the page to the capture session; its result, a load error, a lost renderer or a
 * spent budget leads to ExitAutoRun, which emits Ended. Closing is a separate path: Close raises
 * FClosing, and Closed follows from the browser's close event or a watchdog. Connect to both
 * signals before calling Start or Close, since each can emit before it returns.
 */
#include "PageRun.h"

#include "Chromium.h"
#include "PageSetup.h"
#include "RunTexts.h"
#include "UrlMask.h"

#include <QTimer>
#include <algorithm>

namespace {

// How long Close gives the page to raise OnBeforeClose before the run reports Closed anyway.
constexpr uint32_t kBrowserCloseGraceMs = 1500;

// Each page of a batch answers its own address's login.
TShotOptions WithAddressLogin(TShotOptions options)
{
    // Works on a by-value copy, so the caller's options stay as they were. It has to run while
    // FOptions is being initialised: that member is const, and FSetUpFirst is decided from the
    // shaping as this call leaves it.
    TakeAddressCredentials(options.Shaping, options.Url);
    return options;
}

} // namespace

// FRetryLimit and FSetUpFirst read FOptions, so it must stay declared before them in the class.
// The limit counts ticks of 250 ms, four to a second: a timeout of 30 gives 120 ticks, and zero or
// a negative value is raised to one second, 4 ticks.
TPageRun::TPageRun(const TShotOptions& options, TPageRunServices services, QObject* parent)
    : QObject(parent)
    , FOptions(WithAddressLogin(options))
    , FServices(std::move(services))
    // Ticks of the retry timer: --timeout, 30 s unless given.
    , FRetryLimit(std::max(1, FOptions.Shaping.TimeoutSeconds) * 4)
    , FSetUpFirst(TPageSetup::Needed(FOptions.Shaping))
{
    setObjectName(QStringLiteral("pageRun"));
    FClock.start();
    // A missing factory or a null page is not reported here, where nobody can be listening yet;
    // Start ends the run for it.
    FChromium = FServices.CreateChromium ? FServices.CreateChromium(this) : nullptr;
    if (FChromium) {
        // The run hears the page's events before its session does.
        connect(FChromium, &TChromium::OnAfterCreated, this, &TPageRun::ChromiumAfterCreated);
        connect(FChromium, &TChromium::OnLoadEnd, this, &TPageRun::ChromiumLoadEnd);
        connect(FChromium, &TChromium::OnLoadError, this, &TPageRun::ChromiumLoadError);
        connect(FChromium, &TChromium::OnRenderProcessTerminated, this,
            &TPageRun::ChromiumRenderProcessTerminated);
        connect(FChromium, &TChromium::OnBeforeClose, this, &TPageRun::ChromiumBeforeClose);
        connect(FChromium, &TChromium::OnAddressChange, this, &TPageRun::ChromiumAddressChange);
    }
    FSession = new TCaptureSession(FChromium, FServices.Session, this);
    // The browser of an automated run is started with its scrollbars hidden.
    FSession->SetScrollbarsNeverDrawn(true);
    connect(FSession, &TCaptureSession::Finished, this, &TPageRun::SessionFinished);
    connect(FSession, &TCaptureSession::Failed, this, &TPageRun::SessionFailed);

    FRetryTimer = new QTimer(this);
    FRetryTimer->setObjectName(QStringLiteral("tmrRetry"));
    FRetryTimer->setInterval(250);
    connect(FRetryTimer, &QTimer::timeout, this, &TPageRun::AutoRetryTick);
    FCloseWatchdog = new QTimer(this);
    FCloseWatchdog->setObjectName(QStringLiteral("tmrCloseWatchdog"));
    FCloseWatchdog->setInterval(kBrowserCloseGraceMs);
    FCloseWatchdog->setSingleShot(true);
    // Runs only if ChromiumBeforeClose has not stopped the timer first, so a page that hangs while
    // closing cannot hold up whoever waits for Closed.
    connect(FCloseWatchdog, &QTimer::timeout, this, [this] {
        FormLog(QStringLiteral("CloseWatchdogTick: OnBeforeClose timed out, ending the run"));
        emit Closed();
    });

    FormLog(QStringLiteral("SetAutoOptions: autoMode=1, url=[") + MaskUrlPasswords(FOptions.Url)
        + QStringLiteral("], out=[") + FOptions.OutPath + QStringLiteral("], viewport=")
        + QString::number(FOptions.Width) + QStringLiteral(", wait=")
        + QString::number(FOptions.WaitMs));
}

// The page and the session are made with this object as their owner, and QObject deletes its
// children only after this class's own members are gone.
TPageRun::~TPageRun()
{
    // The page goes quietly: nothing it raises while it winds down reaches a half-gone run.
    if (FChromium)
        FChromium->disconnect(this);
}

void TPageRun::FormLog(const QString& text) const
{
    if (FServices.Session.Log)
        FServices.Session.Log(text);
}

void TPageRun::Start()
{
    if (!FChromium) {
        FormLog(QStringLiteral("ShotRun: FATAL - no page component"));
        ExitAutoRun(ecCefInitFailed, QStringLiteral("the browser could not be driven"));
        return;
    }
    // Laid out at the viewport asked for from its first layout on: a page
    // that reads its size while it loads sees that one.
    FChromium->SetInitialViewport(FOptions.Width, FOptions.Height, true);
    FChromium->SetPrivateContext(FServices.PrivateContext);
    if (FSetUpFirst) {
        // The page opens blank and loads its address once it is set up.
        FChromium->SetDefaultUrl(QString());
        FormLog(QStringLiteral("ShotRun: the page is set up before it loads [")
            + MaskUrlPasswords(FOptions.Url) + QStringLiteral("]"));
    } else {
        FChromium->SetDefaultUrl(FOptions.Url);
        FormLog(QStringLiteral("ShotRun: DefaultUrl set to [") + MaskUrlPasswords(FOptions.Url)
            + QStringLiteral("]"));
    }
    // The settings above must be in place by now: an accepted call opens the page with them, and
    // the retries in AutoRetryTick repeat this call alone.
    const bool accepted = FChromium->CreateBrowser(nullptr);
    FormLog(QStringLiteral("ShotRun: CreateBrowser returned ") + TrueFalse(accepted));
    FRetryTicks = 0;
    // Chooses the phase of AutoRetryTick: true asks for the browser again, false waits for the
    // load.
    FCreatePending = !accepted;
    if (!accepted)
        FormLog(QStringLiteral("ShotRun: CreateBrowser deferred (CEF not ready yet), arming "
                               "retry timer"));
    // Started even when the browser was accepted, because the same ticks bound the load. Without
    // them a page that never finishes loading would leave the run without an end.
    FRetryTimer->start();
}

// Acts only while a refused request is outstanding, so a call before Start, or one after the
// browser was accepted, creates no second page.
void TPageRun::ContextInitialized()
{
    // The retry counts this as one of its ticks, so the budget stays as it was.
    if (FAutoStarted || !FCreatePending || FBrowserReady || !FChromium)
        return;
    FormLog(QStringLiteral("ContextInitialized: the engine runs, asking for the browser now"));
    AutoRetryTick();
}

// Both phases draw on one budget, as FRetryTicks is not reset between them. With a limit of 120
// ticks, a browser accepted on tick 40 leaves 80 ticks, or 20 s, for the load.
void TPageRun::AutoRetryTick()
{
    if (FAutoStarted || FClosing) {
        FRetryTimer->stop();
        return;
    }
    ++FRetryTicks;

    if (!FCreatePending) {
        // Phase B: the page exists; the address has to finish loading within
        // what is left of the budget.
        if (LogThisTick(FRetryTicks)) {
            FormLog(QStringLiteral("AutoRetryTick #") + QString::number(FRetryTicks)
                + QStringLiteral(" phaseB (browserReady=") + LogFlag(FBrowserReady)
                + QStringLiteral(", chromiumInit=") + LogFlag(FChromium && FChromium->Initialized())
                + QStringLiteral(", autoStarted=") + LogFlag(FAutoStarted) + QStringLiteral(")"));
        }
        if (FRetryTicks >= FRetryLimit) {
            FormLog(QStringLiteral("AutoRetryTick: gave up waiting for the page to load (%1s)")
                        .arg(FRetryLimit / 4));
            FRetryTimer->stop();
            ExitAutoRun(ecLoadFailed,
                QStringLiteral("the page did not load within %1 s: ").arg(FRetryLimit / 4)
                    + MaskUrlPasswords(FOptions.Url));
        }
        return;
    }

    // Phase A: the engine refused the page so far; ask again.
    const bool accepted = FChromium->CreateBrowser(nullptr);
    if (LogThisTick(FRetryTicks)) {
        FormLog(QStringLiteral("AutoRetryTick #") + QString::number(FRetryTicks)
            + QStringLiteral(" phaseA: CreateBrowser -> ") + TrueFalse(accepted)
            + QStringLiteral(" (chromiumInit=") + LogFlag(FChromium->Initialized())
            + QStringLiteral(", ctxInit=") + LogFlag(FChromium->GlobalContextInitialized())
            + QStringLiteral(")"));
    }
    if (accepted)
        FCreatePending = false;
    // A browser accepted on the very last tick does not fail here. Unless the load ends first, the
    // next tick goes to phase B, finds the budget spent and reports a page that did not load.
    if (FCreatePending && FRetryTicks >= FRetryLimit) {
        FormLog(QStringLiteral("AutoRetryTick phaseA: gave up creating the browser (%1s)")
                    .arg(FRetryLimit / 4));
        FRetryTimer->stop();
        ExitAutoRun(ecLoadFailed,
            QStringLiteral("the browser did not open a page within %1 s").arg(FRetryLimit / 4));
    }
}

void TPageRun::ChromiumAfterCreated(TChromium*)
{
    FBrowserReady = true;
    FormLog(QStringLiteral("ChromiumAfterCreated (autoMode=1, autoStarted=") + LogFlag(FAutoStarted)
        + QStringLiteral(", initialized=") + LogFlag(FChromium && FChromium->Initialized())
        + QStringLiteral(")"));
    // The page was opened without its address, so the load is asked for here, through the session.
    // FLoadAsked keeps a repeated event from asking twice. The retry timer runs on, so the time
    // the setup takes counts against the same budget.
    if (FSetUpFirst && !FLoadAsked && !FClosing) {
        FLoadAsked = true;
        FSession->LoadPage(FOptions);
    }
}

void TPageRun::ChromiumLoadEnd(TChromium*, const TCefFrame* frame, int httpStatusCode)
{
    // A frame inside the page can finish while the page itself is still loading, so only the main
    // frame counts. The HTTP status is logged but decides nothing: a 404 page that loads is
    // captured like another.
    if (!frame || !frame->IsMain)
        return;
    FormLog(QStringLiteral("ChromiumLoadEnd: http=") + QString::number(httpStatusCode)
        + QStringLiteral(", stage=") + QString::number(FSession->Stage())
        + QStringLiteral(", autoMode=1, autoStarted=") + LogFlag(FAutoStarted)
        + QStringLiteral(", url=[") + MaskUrlPasswords(frame->Url) + QStringLiteral("]"));
    if (FAutoStarted || FClosing)
        return;
    // A page that is set up first opens blank, and starting on that load would capture the blank
    // page instead of the address.
    if (IsBlankPage(frame->Url)) {
        FormLog(QStringLiteral("ChromiumLoadEnd: ignoring about:blank, waiting for the real page"));
        return;
    }
    StartAutoShot();
}

void TPageRun::StartAutoShot()
{
    // Set before the session starts, so that an event raised meanwhile finds the capture begun: a
    // further load end is ignored, and a lost renderer counts as a failed capture, not a failed
    // load.
    FAutoStarted = true;
    FRetryTimer->stop();
    FormLog(QStringLiteral("StartAutoShot: page already loaded via DefaultUrl, skipping LoadURL"));
    FSession->Start(FOptions, TCaptureStart::LoadedPage);
}

void TPageRun::ChromiumLoadError(TChromium*, const TCefFrame* frame, int errorCode,
    const QString& errorText, const QString& failedUrl)
{
    if (!frame || !frame->IsMain)
        return;
    FormLog(QStringLiteral("ChromiumLoadError: code=") + QString::number(errorCode)
        + QStringLiteral(", text=[") + errorText + QStringLiteral("], url=[")
        + MaskUrlPasswords(failedUrl) + QStringLiteral("], closing=") + LogFlag(FClosing));
    // Closing a page can abort its load, and that arrives here as an error although it says
    // nothing about the address.
    if (FClosing) {
        FormLog(QStringLiteral("ChromiumLoadError: suppressed benign abort (code=")
            + QString::number(errorCode) + QStringLiteral(", closing=") + LogFlag(FClosing)
            + QStringLiteral(")"));
        return;
    }
    // A capture that is running hears it too and ends itself.
    if (FSession->Running())
        return;
    FRetryTimer->stop();
    ExitAutoRun(ecLoadFailed,
        QStringLiteral("the page did not load (%1): %2").arg(errorCode).arg(errorText));
}

void TPageRun::ChromiumRenderProcessTerminated(
    TChromium*, int status, int errorCode, const QString& errorText)
{
    FormLog(QStringLiteral("ChromiumRenderProcessTerminated: status=") + QString::number(status)
        + QStringLiteral(", errorCode=") + QString::number(errorCode) + QStringLiteral(", text=")
        + errorText);
    if (FServices.Session.LogMemorySnapshot)
        FServices.Session.LogMemorySnapshot(QStringLiteral("renderer terminated"));
    // Before the page's load it did not load; after it, its capture failed.
    ExitAutoRun(FAutoStarted ? ecCaptureFailed : ecLoadFailed,
        QStringLiteral("the page's renderer ended: ") + errorText);
}

void TPageRun::ChromiumBeforeClose(TChromium*)
{
    FormLog(QStringLiteral("ChromiumBeforeClose: browser closed, ending the run (graceful path)"));
    // Keeps the watchdog from reporting a close that came in time once more. A page that closes
    // without a request emits nothing here.
    FCloseWatchdog->stop();
    if (FClosing)
        emit Closed();
}

void TPageRun::Close()
{
    if (FClosing)
        return;
    // Raised before the session and the browser are told, so that the load events their winding
    // down causes find it set and are dropped.
    FClosing = true;
    FRetryTimer->stop();
    FSession->Close();
    const bool initialized = FChromium && FChromium->Initialized();
    FormLog(QStringLiteral("FormCloseQuery: close requested, browserReady=")
        + LogFlag(FBrowserReady) + QStringLiteral(", chromiumInit=") + LogFlag(initialized));
    // Without an initialised page no close event is to be expected, so Closed is emitted at once,
    // before Close returns.
    if (!initialized) {
        emit Closed();
        return;
    }
    FChromium->CloseBrowser(true);
    FCloseWatchdog->start();
}

// Each change replaces the one before, so after redirects the outcome names the latest address.
// While this is empty, ExitAutoRun falls back on the address asked for.
void TPageRun::ChromiumAddressChange(TChromium*, const QString& url)
{
    FFinalUrl = url;
}

void TPageRun::SessionFinished(const TCaptureResult& result)
{
    // Kept before the path is checked, so the outcome carries the result even when its file was
    // not written.
    FResult = result;
    // A script reads "OK <path>" as success: without a file there is none.
    if (result.SavedPath.isEmpty()) {
        ExitAutoRun(ecCaptureFailed,
            QStringLiteral("the PNG could not be written to ") + result.SaveTarget);
        return;
    }
    ExitAutoRun(ecSuccess);
}

void TPageRun::SessionFailed(const TCaptureFailure& failure)
{
    // A nonzero code means that the load failed under the session. The reason is worded as in
    // ChromiumLoadError, so it reads the same whichever of the two heard the error.
    if (failure.LoadErrorCode != 0) {
        ExitAutoRun(failure.ExitCode,
            QStringLiteral("the page did not load (%1): %2")
                .arg(failure.LoadErrorCode)
                .arg(failure.LoadErrorText));
        return;
    }
    ExitAutoRun(failure.ExitCode, failure.Reason);
}

void TPageRun::ExitAutoRun(TExitCode code, const QString& reason)
{
    if (FEnded)
        return;
    // The first end wins; later reports of the same trouble return above. The flag goes up before
    // the signal, so a listener that calls back into the run cannot bring about a second Ended.
    FEnded = true;
    FRetryTimer->stop();
    TPageOutcome outcome;
    outcome.ExitCode = code;
    outcome.Reason = reason;
    outcome.Result = FResult;
    outcome.Url = FOptions.Url;
    outcome.FinalUrl = FFinalUrl.isEmpty() ? FOptions.Url : FFinalUrl;
    outcome.HttpStatus = FSession->HttpStatus();
    // Counted from the constructor, so waiting for Start and for the engine is included.
    outcome.ElapsedMs = FClock.elapsed();
    emit Ended(outcome);
}
