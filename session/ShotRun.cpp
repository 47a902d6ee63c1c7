#include "ShotRun.h"

#include "Chromium.h"
#include "UrlMask.h"

#include <QTimer>

namespace {

constexpr int kRetryLimit = 120; // ticks of the retry timer: 30 s
constexpr int kAbortedLoad = -3; // a navigation cancelled by a newer one
constexpr uint32_t kBrowserCloseGraceMs = 1500;

QString Flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}
QString TrueFalse(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
bool LogThisTick(int tick)
{
    return tick == 1 || tick % 8 == 0;
}
// Compared exactly: "ABOUT:BLANK" is somebody's real page.
bool IsBlankPage(const QString& url)
{
    return url == QLatin1String("about:blank");
}

} // namespace

TShotRun::TShotRun(const TShotOptions& options, TShotRunServices services, QObject* parent)
    : QObject(parent)
    , FOptions(options)
    , FServices(std::move(services))
{
    setObjectName(QStringLiteral("shotRun"));
    FChromium = FServices.CreateChromium ? FServices.CreateChromium(this) : nullptr;
    if (FChromium) {
        // The run hears the page's events before its session does.
        connect(FChromium, &TChromium::OnAfterCreated, this, &TShotRun::ChromiumAfterCreated);
        connect(FChromium, &TChromium::OnLoadEnd, this, &TShotRun::ChromiumLoadEnd);
        connect(FChromium, &TChromium::OnLoadError, this, &TShotRun::ChromiumLoadError);
        connect(FChromium, &TChromium::OnRenderProcessTerminated, this,
            &TShotRun::ChromiumRenderProcessTerminated);
        connect(FChromium, &TChromium::OnBeforeClose, this, &TShotRun::ChromiumBeforeClose);
    }
    FSession = new TCaptureSession(FChromium, FServices.Session, this);
    // The browser of an automated run is started with its scrollbars hidden.
    FSession->SetScrollbarsNeverDrawn(true);
    connect(FSession, &TCaptureSession::Finished, this, &TShotRun::SessionFinished);
    connect(FSession, &TCaptureSession::Failed, this, &TShotRun::SessionFailed);

    FRetryTimer = new QTimer(this);
    FRetryTimer->setObjectName(QStringLiteral("tmrRetry"));
    FRetryTimer->setInterval(250);
    connect(FRetryTimer, &QTimer::timeout, this, &TShotRun::AutoRetryTick);
    FCloseWatchdog = new QTimer(this);
    FCloseWatchdog->setObjectName(QStringLiteral("tmrCloseWatchdog"));
    FCloseWatchdog->setInterval(kBrowserCloseGraceMs);
    FCloseWatchdog->setSingleShot(true);
    connect(FCloseWatchdog, &QTimer::timeout, this, [this] {
        FormLog(QStringLiteral("CloseWatchdogTick: OnBeforeClose timed out, ending the run"));
        emit Closed();
    });

    FormLog(QStringLiteral("SetAutoOptions: autoMode=1, url=[") + MaskUrlPasswords(FOptions.Url)
        + QStringLiteral("], out=[") + FOptions.OutPath + QStringLiteral("], viewport=")
        + QString::number(FOptions.Width) + QStringLiteral(", wait=")
        + QString::number(FOptions.WaitMs));
}

TShotRun::~TShotRun()
{
    // The page goes quietly: nothing it raises while it winds down reaches a half-gone run.
    if (FChromium)
        FChromium->disconnect(this);
}

void TShotRun::FormLog(const QString& text) const
{
    if (FServices.Session.Log)
        FServices.Session.Log(text);
}

void TShotRun::Start()
{
    if (!FChromium) {
        FormLog(QStringLiteral("ShotRun: FATAL - no page component"));
        ExitAutoRun(ecCefInitFailed, QStringLiteral("the browser could not be driven"));
        return;
    }
    FChromium->SetDefaultUrl(FOptions.Url);
    FormLog(QStringLiteral("ShotRun: DefaultUrl set to [") + MaskUrlPasswords(FOptions.Url)
        + QStringLiteral("]"));
    const bool accepted = FChromium->CreateBrowser(nullptr);
    FormLog(QStringLiteral("ShotRun: CreateBrowser returned ") + TrueFalse(accepted));
    FRetryTicks = 0;
    FCreatePending = !accepted;
    if (!accepted)
        FormLog(QStringLiteral("ShotRun: CreateBrowser deferred (CEF not ready yet), arming "
                               "retry timer"));
    FRetryTimer->start();
}

void TShotRun::ContextInitialized()
{
    // The retry counts this as one of its ticks, so the budget stays as it was.
    if (FAutoStarted || !FCreatePending || FBrowserReady || !FChromium)
        return;
    FormLog(QStringLiteral("ContextInitialized: the engine runs, asking for the browser now"));
    AutoRetryTick();
}

void TShotRun::AutoRetryTick()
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
                + QStringLiteral(" phaseB (browserReady=") + Flag(FBrowserReady)
                + QStringLiteral(", chromiumInit=") + Flag(FChromium && FChromium->Initialized())
                + QStringLiteral(", autoStarted=") + Flag(FAutoStarted) + QStringLiteral(")"));
        }
        if (FRetryTicks >= kRetryLimit) {
            FormLog(QStringLiteral("AutoRetryTick: gave up waiting for the page to load (30s)"));
            FRetryTimer->stop();
            ExitAutoRun(ecLoadFailed,
                QStringLiteral("the page did not load within 30 s: ")
                    + MaskUrlPasswords(FOptions.Url));
        }
        return;
    }

    // Phase A: the engine refused the page so far; ask again.
    const bool accepted = FChromium->CreateBrowser(nullptr);
    if (LogThisTick(FRetryTicks)) {
        FormLog(QStringLiteral("AutoRetryTick #") + QString::number(FRetryTicks)
            + QStringLiteral(" phaseA: CreateBrowser -> ") + TrueFalse(accepted)
            + QStringLiteral(" (chromiumInit=") + Flag(FChromium->Initialized())
            + QStringLiteral(", ctxInit=") + Flag(FChromium->GlobalContextInitialized())
            + QStringLiteral(")"));
    }
    if (accepted)
        FCreatePending = false;
    if (FCreatePending && FRetryTicks >= kRetryLimit) {
        FormLog(QStringLiteral("AutoRetryTick phaseA: gave up creating the browser (30s)"));
        FRetryTimer->stop();
        ExitAutoRun(ecLoadFailed, QStringLiteral("the browser did not open a page within 30 s"));
    }
}

void TShotRun::ChromiumAfterCreated(TChromium*)
{
    FBrowserReady = true;
    FormLog(QStringLiteral("ChromiumAfterCreated (autoMode=1, autoStarted=") + Flag(FAutoStarted)
        + QStringLiteral(", initialized=") + Flag(FChromium && FChromium->Initialized())
        + QStringLiteral(")"));
}

void TShotRun::ChromiumLoadEnd(TChromium*, const TCefFrame* frame, int httpStatusCode)
{
    if (!frame || !frame->IsMain)
        return;
    FormLog(QStringLiteral("ChromiumLoadEnd: http=") + QString::number(httpStatusCode)
        + QStringLiteral(", stage=") + QString::number(FSession->Stage())
        + QStringLiteral(", autoMode=1, autoStarted=") + Flag(FAutoStarted)
        + QStringLiteral(", url=[") + MaskUrlPasswords(frame->Url) + QStringLiteral("]"));
    if (FAutoStarted || FClosing)
        return;
    if (IsBlankPage(frame->Url)) {
        FormLog(QStringLiteral("ChromiumLoadEnd: ignoring about:blank, waiting for the real page"));
        return;
    }
    StartAutoShot();
}

void TShotRun::StartAutoShot()
{
    FAutoStarted = true;
    FRetryTimer->stop();
    FormLog(QStringLiteral("StartAutoShot: page already loaded via DefaultUrl, skipping LoadURL"));
    FSession->Start(FOptions, TCaptureStart::LoadedPage);
}

void TShotRun::ChromiumLoadError(TChromium*, const TCefFrame* frame, int errorCode,
    const QString& errorText, const QString& failedUrl)
{
    if (!frame || !frame->IsMain)
        return;
    FormLog(QStringLiteral("ChromiumLoadError: code=") + QString::number(errorCode)
        + QStringLiteral(", text=[") + errorText + QStringLiteral("], url=[")
        + MaskUrlPasswords(failedUrl) + QStringLiteral("], closing=") + Flag(FClosing));
    if (errorCode == kAbortedLoad || FClosing) {
        FormLog(QStringLiteral("ChromiumLoadError: suppressed benign abort (code=")
            + QString::number(errorCode) + QStringLiteral(", closing=") + Flag(FClosing)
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

void TShotRun::ChromiumRenderProcessTerminated(
    TChromium*, int status, int errorCode, const QString& errorText)
{
    FormLog(QStringLiteral("ChromiumRenderProcessTerminated: status=") + QString::number(status)
        + QStringLiteral(", errorCode=") + QString::number(errorCode) + QStringLiteral(", text=")
        + errorText);
    if (FServices.Session.LogMemorySnapshot)
        FServices.Session.LogMemorySnapshot(QStringLiteral("renderer terminated"));
    ExitAutoRun(ecLoadFailed, QStringLiteral("the page's renderer ended: ") + errorText);
}

void TShotRun::ChromiumBeforeClose(TChromium*)
{
    FormLog(QStringLiteral("ChromiumBeforeClose: browser closed, ending the run (graceful path)"));
    FCloseWatchdog->stop();
    if (FClosing)
        emit Closed();
}

void TShotRun::Close()
{
    if (FClosing)
        return;
    FClosing = true;
    FRetryTimer->stop();
    FSession->Close();
    const bool initialized = FChromium && FChromium->Initialized();
    FormLog(QStringLiteral("FormCloseQuery: close requested, browserReady=") + Flag(FBrowserReady)
        + QStringLiteral(", chromiumInit=") + Flag(initialized));
    if (!initialized) {
        emit Closed();
        return;
    }
    FChromium->CloseBrowser(true);
    FCloseWatchdog->start();
}

void TShotRun::SessionFinished(const TCaptureResult& result)
{
    // A script reads "OK <path>" as success: without a file there is none.
    if (result.SavedPath.isEmpty()) {
        ExitAutoRun(ecCaptureFailed,
            QStringLiteral("the PNG could not be written to ") + result.SaveTarget);
        return;
    }
    if (FServices.WriteStdout) {
        if (!result.NoteLines.isEmpty())
            FServices.WriteStdout(result.NoteLines);
        FServices.WriteStdout(QStringLiteral("OK ") + result.SavedPath + QStringLiteral("\n"));
    }
    ExitAutoRun(ecSuccess);
}

void TShotRun::SessionFailed(const TCaptureFailure& failure)
{
    if (failure.LoadErrorCode != 0) {
        ExitAutoRun(failure.ExitCode,
            QStringLiteral("the page did not load (%1): %2")
                .arg(failure.LoadErrorCode)
                .arg(failure.LoadErrorText));
        return;
    }
    ExitAutoRun(failure.ExitCode, failure.Reason);
}

void TShotRun::ExitAutoRun(TExitCode code, const QString& reason)
{
    if (FEnded)
        return;
    FEnded = true;
    if (code != ecSuccess && !reason.isEmpty() && FServices.WriteStderr)
        FServices.WriteStderr(QStringLiteral("lumacap: ") + reason);
    if (FServices.ExitProcess)
        FServices.ExitProcess(code);
}
