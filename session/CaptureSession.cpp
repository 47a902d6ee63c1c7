// A session's start and stop, the page's events while it captures, and its status.
#include "CaptureSession.h"

#include "Chromium.h"
#include "PageSetup.h"
#include "StitchStream.h"
#include "UrlMask.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>

TCaptureSession::TCaptureSession(TChromium* page, TSessionServices services, QObject* parent)
    : QObject(parent)
    , FChromium(page)
    , FServices(std::move(services))
{
    setObjectName(QStringLiteral("captureSession"));
    FWait = new TSessionWait(QStringLiteral("tmrWait"), 250, this);
    // Only the settle wait counts down in the status: the pauses between
    // layouts keep the step's own text, so the count never jumps back.
    FWait->OnTick = [this](int leftMs) {
        if (FSettleWait)
            emit StatusText(
                QStringLiteral("Waiting for the page to settle... %1 ms left").arg(leftMs));
    };
    FWait->OnExpired = [this] { WaitTimerTick(); };
    FQuietWait = new TSessionWait(QStringLiteral("tmrQuiet"), 250, this);
    FQuietWait->OnTick = [this](int) { QuietWaitTick(); };
    FQuietWait->OnExpired = [this] { QuietWaitTick(); };
    FGrace = new TSessionWait(QStringLiteral("tmrShotGrace"), 150, this);
    FGrace->OnExpired = [this] { tmrShotGrace(); };
    FShapingWait = new TSessionWait(QStringLiteral("tmrShaping"), 250, this);
    FShapingWait->OnTick = [this](int) { ShapingWaitTick(); };
    FShapingWait->OnExpired = [this] { ShapingWaitExpired(); };
    FNewPageWait = new TSessionWait(QStringLiteral("tmrNewPage"), 250, this);
    FNewPageWait->OnExpired = [this] { NewPageWaitExpired(); };
    FSetup = new TPageSetup(page, FServices.Log, this);
    FCallDeadlineTimer = new QTimer(this);
    FCallDeadlineTimer->setObjectName(QStringLiteral("tmrCallDeadline"));
    FCallDeadlineTimer->setInterval(1000);
    connect(FCallDeadlineTimer, &QTimer::timeout, this, &TCaptureSession::CallDeadlineTick);

    if (FChromium) {
        connect(FChromium, &TChromium::OnLoadEnd, this, &TCaptureSession::ChromiumLoadEnd);
        connect(FChromium, &TChromium::OnLoadError, this, &TCaptureSession::ChromiumLoadError);
        connect(FChromium, &TChromium::OnRenderProcessTerminated, this,
            &TCaptureSession::ChromiumRenderProcessTerminated);
        connect(FChromium, &TChromium::OnNewDocument, this, &TCaptureSession::ChromiumNewDocument);
    }
}

TCaptureSession::~TCaptureSession()
{
    // A delivery still on the worker posts its result to this object: it
    // ends before the object does (its result then goes with it).
    CancelDelivery();
    if (FDeliveryThread.joinable())
        FDeliveryThread.join();
}

bool TCaptureSession::Running() const
{
    return FState != TCaptureState::Idle && FState != TCaptureState::Done
        && FState != TCaptureState::Failed;
}

void TCaptureSession::Start(const TShotOptions& options, TCaptureStart how)
{
    FOptions = options;
    ResetCaptureState();
    FResult = TCaptureResult();
    FNavigationRestarts = 0;
    switch (how) {
    case TCaptureStart::Load:
        FPageStatus = 0;
        // Laid out at the requested viewport from the first paint on.
        SendViewportOverride(FOptions.Width, FOptions.Height);
        SetState(TCaptureState::Loading);
        SetStatus(stLoading,
            QStringLiteral("Loading ") + MaskUrlPasswords(FOptions.Url) + QStringLiteral(" ..."));
        Navigate();
        return;
    case TCaptureStart::LoadedPage:
        SendViewportOverride(FOptions.Width, FOptions.Height);
        StartShaping(QStringLiteral("Page loaded. Waiting %1 ms for lazy content..."));
        return;
    case TCaptureStart::CurrentPage:
        // Measuring then applies the viewport first, so a changed width takes effect.
        FViewportOverridden = false;
        StartShaping(QStringLiteral("Capturing the current page (waiting %1 ms)..."));
        return;
    }
}

void TCaptureSession::LoadPage(const TShotOptions& options)
{
    FOptions = options;
    ++FRun; // a setup still on its way for an earlier load loads nothing
    Navigate();
}

void TCaptureSession::Stop()
{
    const bool capturing = Running();
    FWait->Stop();
    FQuietWait->Stop();
    FShapingWait->Stop();
    FNewPageWait->Stop();
    if (capturing) {
        QCoreApplication::removePostedEvents(this, WM_NEXT_CHUNK);
        QCoreApplication::removePostedEvents(this, WM_SHOT_READY);
        QCoreApplication::removePostedEvents(this, WM_CAPTURE_ERR);
        SendClearDeviceMetrics();
        ResetCaptureState();
        FormLog(QStringLiteral("btnStopClick: capture stopped"));
    }
    SendRestorePage(); // the live page as the user left it
    SetState(TCaptureState::Idle);
    FStage = stIdle;
}

void TCaptureSession::AwaitReload(const TShotOptions& options, const QString& statusText)
{
    FOptions = options;
    SetState(TCaptureState::Loading);
    SetStatus(stLoading, statusText);
}

void TCaptureSession::Close()
{
    FClosing = true;
    CancelDelivery();
    FWait->Stop();
    FQuietWait->Stop();
    FShapingWait->Stop();
    FNewPageWait->Stop();
    StopShotGrace();
    FCallDeadlines.Clear();
    FCallDeadlineTimer->stop();
}

void TCaptureSession::ResetForInteractiveLoad()
{
    // The user works with the page as it normally looks: scrollbars back, no
    // full-size layout left over from a capture.
    SendClearDeviceMetrics();
    ResetCaptureState();
    SetState(TCaptureState::Idle);
    FStage = stIdle;
}

void TCaptureSession::ResetCaptureState()
{
    ++FRun; // answers to the previous capture's calls find nothing to do
    CancelDelivery(); // and a delivery still on the worker writes nothing
    // nor are they awaited any more: a call of a stopped capture that never
    // comes back must not end the next one at the call bound.
    FCallDeadlines.Clear();
    // Each capture's calls are numbered in the log from a block of their own.
    NextMsgId();

    FFullSizeApplied = false;
    FFullSizeHeight = 0;
    FViewportOverridden = false;
    FRetryCount = 0;

    FFailReason.clear();
    StopShotGrace();

    FCssWidth = 0;
    FCssHeight = 0;
    FShotWidth = 0;
    FShotHeight = 0;
    FTruncatedFrom = 0;
    FBudgetCutFrom = 0;
    FWidthCutFrom = 0;
    FPagePrepared = false;
    FFullSizeAgain = false;
    FFullSizeAgainDone = false;
    FScrollerName.clear();
    FScrollerFrom = 0;
    FScrollerTo = 0;
    FQuietWait->Stop();
    FQuietDone = false;
    FQuietProbeOut = false;
    FScrollbarsHidden = false;

    ResetSlabState();

    FPngBytes.clear();
    FErrorText.clear();
    FWait->Stop();
    FShapingWait->Stop();
    FNewPageWait->Stop();
    FShapingStep = TShapingStep::None;
    FShapingProbeOut = false;
    FClip = TClip();
}

void TCaptureSession::EndRun()
{
    ++FRun;
    CancelDelivery();
    FWait->Stop();
    FQuietWait->Stop();
    FShapingWait->Stop();
    FNewPageWait->Stop();
    StopShotGrace();
    FCallDeadlines.Clear();
    QCoreApplication::removePostedEvents(this, WM_NEXT_CHUNK);
    QCoreApplication::removePostedEvents(this, WM_SHOT_READY);
    QCoreApplication::removePostedEvents(this, WM_CAPTURE_ERR);
}

void TCaptureSession::SetStatus(TStage stage, const QString& text)
{
    FStage = stage;
    emit StatusChanged(stage, text);
}

void TCaptureSession::PostMessage(QEvent::Type message)
{
    QCoreApplication::postEvent(this, new QEvent(message));
}

bool TCaptureSession::event(QEvent* e)
{
    const QEvent::Type type = e->type();
    if (type == WM_SHOT_READY) {
        OnShotReadyMsg();
        return true;
    }
    if (type == WM_CAPTURE_ERR) {
        OnCaptureErrMsg();
        return true;
    }
    if (type == WM_NEXT_CHUNK) {
        OnNextChunkMsg();
        return true;
    }
    return QObject::event(e);
}

void TCaptureSession::FormLog(const QString& text) const
{
    if (FServices.Log)
        FServices.Log(text);
}

void TCaptureSession::LogMemorySnapshot(const QString& tag) const
{
    if (FServices.LogMemorySnapshot)
        FServices.LogMemorySnapshot(tag);
}

void TCaptureSession::Fail(TExitCode code, const QString& reason)
{
    SetState(TCaptureState::Failed);
    TCaptureFailure failure;
    failure.ExitCode = code;
    failure.Reason = reason;
    emit Failed(failure);
}

// ---------------------------------------------------------------------------
// The page's events: only a running capture listens.

void TCaptureSession::ChromiumLoadEnd(TChromium*, const TCefFrame* frame, int httpStatusCode)
{
    if (!frame || !frame->IsMain || FClosing)
        return;
    if (frame->Url != QLatin1String("about:blank"))
        FPageStatus = httpStatusCode;
    if (FState != TCaptureState::Loading)
        return;
    FNewPageWait->Stop();
    StartShaping(QStringLiteral("Page loaded (HTTP ") + QString::number(httpStatusCode)
        + QStringLiteral("). Waiting %1 ms for lazy content..."));
}

void TCaptureSession::ChromiumLoadError(TChromium*, const TCefFrame* frame, int errorCode,
    const QString& errorText, const QString& failedUrl)
{
    // The engine reports no load superseded by a newer one or stopped by us:
    // an aborted one (a download, a refused scheme) is a failure of its own.
    if (!frame || !frame->IsMain || FClosing || !Running())
        return;
    EndRun();
    FErrorText = QStringLiteral("Load failed (%1): %2").arg(errorCode).arg(errorText);
    SetStatus(stIdle, FErrorText);
    SetState(TCaptureState::Failed);
    TCaptureFailure failure;
    failure.ExitCode = ecLoadFailed;
    failure.Reason = FErrorText;
    failure.LoadErrorCode = errorCode;
    failure.LoadErrorText = errorText;
    failure.LoadErrorUrl = failedUrl;
    emit Failed(failure);
}

void TCaptureSession::ChromiumRenderProcessTerminated(TChromium*, int, int, const QString&)
{
    StopShotGrace();
}

void TCaptureSession::ChromiumNewDocument(TChromium*, const QString& url)
{
    // While loading, the new document is the one awaited; once the image is
    // in, every slab of it came from one document.
    if (FClosing || !Running() || FState == TCaptureState::Loading
        || FState == TCaptureState::Delivering)
        return;
    const QString shown = MaskUrlPasswords(url);
    if (FNavigationRestarts >= kNavigationRestartLimit) {
        FormLog(QStringLiteral("PageNavigated: the page moved again, to [%1], during the capture "
                               "(stage=%2, state=%3): the page kept navigating, giving up")
                    .arg(shown)
                    .arg(FStage)
                    .arg(static_cast<int>(FState)));
        EndRun();
        FErrorText = QStringLiteral("the page kept navigating");
        GiveUpCapture();
        return;
    }
    ++FNavigationRestarts;
    FormLog(QStringLiteral("PageNavigated: the page moved to [%1] during the capture (stage=%2, "
                           "state=%3): starting again on the new page (%4 of %5)")
                .arg(shown)
                .arg(FStage)
                .arg(static_cast<int>(FState))
                .arg(FNavigationRestarts)
                .arg(kNavigationRestartLimit));
    // What was taken of the old document goes; the new one is laid out at
    // the viewport from its first layout on, whatever size the capture left.
    EndRun();
    ResetCaptureState();
    FResult = TCaptureResult();
    SendViewportOverride(FOptions.Width, FOptions.Height);
    SetState(TCaptureState::Loading);
    SetStatus(stLoading, QStringLiteral("The page moved to ") + shown + QStringLiteral(" ..."));
    FNewPageWait->Start(std::max(1, FOptions.Shaping.TimeoutSeconds) * 1000);
}

void TCaptureSession::NewPageWaitExpired()
{
    if (FState != TCaptureState::Loading || FClosing)
        return;
    const int seconds = std::max(1, FOptions.Shaping.TimeoutSeconds);
    FormLog(QStringLiteral("PageNavigated: the new page did not load within %1 s").arg(seconds));
    EndRun();
    FErrorText = QStringLiteral("the page moved during the capture and its new page did not load "
                                "within %1 s")
                     .arg(seconds);
    GiveUpCapture();
}

// ---------------------------------------------------------------------------
// Waits

void TCaptureSession::StartCountdown(int ms)
{
    FSettleWait = false;
    FStage = stCountdown;
    SetState(TCaptureState::Settling);
    FWait->Start(ms);
}

void TCaptureSession::StartSettleWait(const QString& format)
{
    SetState(TCaptureState::Settling);
    if (FOptions.WaitMs <= 0) {
        SendLayoutMetrics();
        return;
    }
    SetStatus(stCountdown, format.arg(FOptions.WaitMs));
    FSettleWait = true;
    FWait->Start(FOptions.WaitMs);
}

void TCaptureSession::WaitTimerTick()
{
    // The settle wait or a pause of the sequence has run out.
    if (FStage != stCountdown)
        return;
    SendLayoutMetrics();
}
