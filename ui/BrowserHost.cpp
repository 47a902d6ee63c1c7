// Browser creation with its retries, page loading, and the automated run.
#include "FormHelpers.h"
#include "MainForm.h"

#include "Chromium.h"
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

namespace {

constexpr int kRetryLimit = 120; // ticks of the wait timer: 30 s
constexpr int kAbortedLoad = -3; // a navigation cancelled by a newer one
// StartAutoShot uses a position in this table as the item index of cboWidth, so the order here has
// to match the items of that box.
const int kWidthPresets[] = { 375, 768, 1024, 1440, 1920, 2560 };

QString TrueFalse(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
// Thins the log of a long wait: ticks 1, 8, 16 and so on up to 120 are written, which makes 16
// lines for a full budget instead of 120.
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

// Puts the view into its panel and asks for the browser once. A refusal is not an error here: it
// sets FCreatePending and leaves the asking to the wait timer and to ContextInitialized.
void TMainForm::FormShow()
{
    FormLog(QStringLiteral("FormShow entered [this=") + PtrHex(this) + QStringLiteral(", ")
        + QStringLiteral("appMainForm=") + PtrHex(MainForm) + QStringLiteral("]"));

    if (!pcMain) {
        FErrorText = QStringLiteral(
            "Failed to load the form resource: pcMain is NULL in the DFM. The embedded form "
            "resource name was probably mangled (see docs/DEPLOY.md).");
        FormLog(QStringLiteral("FormShow: FATAL - pcMain is NULL, DFM did not load"));
        SetStatus(stIdle, FErrorText);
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
        // While resizable is on, the scroll area stretches the view to its own size, which gives
        // the panel-filling state.
        FBrowserScroll->setWidgetResizable(true);
        // The scroll area becomes the parent and owner of the view here, so the view is destroyed
        // along with it.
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

    // Both calls have to come before CreateBrowser, because the automated run never loads its page
    // separately: StartAutoShot relies on the browser having opened this address by itself.
    if (FAutoMode && !FOptions.Url.isEmpty()) {
        // Laid out at the size asked for from the first layout on, not only
        // once the capture sets its viewport after the load.
        FChromium->SetInitialViewport(FOptions.Width, FOptions.Height, true);
        FChromium->SetDefaultUrl(FOptions.Url);
        FormLog(
            QStringLiteral("FormShow: DefaultUrl set to [") + FOptions.Url + QStringLiteral("]"));
    }

    // True means the request was taken, not that a browser exists. FBrowserReady stays false until
    // ChromiumAfterCreated reports in.
    const bool accepted = FChromium->CreateBrowser(FWindowParent);
    FormLog(QStringLiteral("FormShow: CreateBrowser returned ") + TrueFalse(accepted));
    if (accepted) {
        FCreatePending = false;
        if (FAutoMode)
            SetStatus(
                stLoading, QStringLiteral("Loading ") + FOptions.Url + QStringLiteral(" ..."));
        return;
    }

    FormLog(
        QStringLiteral("FormShow: CreateBrowser deferred (CEF not ready yet), arming retry timer"));
    FCreatePending = true;
    if (FWaitTimer) {
        // Counting from zero gives creation and the first page load one shared budget of
        // kRetryLimit ticks.
        FRetryTicks = 0;
        FWaitTimer->start();
    }
    SetStatus(stIdle, QStringLiteral("Starting the browser engine..."));
}

// One timer serves two jobs, told apart by state: first the wait for a browser and, in an
// automated run, its page, and later the countdown before a capture. With neither job left the
// timer stops itself, which is how it ends after a retry succeeds in a manual run.
void TMainForm::WaitTimerTick()
{
    // In a manual run just FCreatePending leads to the retries. An automated run also comes here
    // while the browser or its first page is outstanding, until StartAutoShot sets FAutoStarted.
    if (!FAutoStarted
        && (FCreatePending || (FAutoMode && !FBrowserReady) || (FAutoMode && FStage == stIdle))) {
        AutoRetryTick();
        return;
    }
    if (FStage != stCountdown) {
        FWaitTimer->stop();
        return;
    }
    if (FQuietWaiting) {
        QuietWaitTick();
        return;
    }
    // Counts nominal intervals, not measured time, so a wait is rounded up to whole ticks. At 250
    // ms per tick, 600 goes to 350, 100 and -150, and the capture starts on the third tick, after
    // about 750 ms.
    FWaitLeftMs -= FWaitTimer->interval();
    if (FWaitLeftMs <= 0) {
        // Stopped before the capture is requested: while the stage is still stCountdown, another
        // tick would find the time used up and request it again.
        FWaitTimer->stop();
        SendLayoutMetrics();
        return;
    }
    if (sbStatus)
        sbStatus->showMessage(
            QStringLiteral("Waiting for the page to settle... %1 ms left").arg(FWaitLeftMs));
}

// Called by the wait timer and by ContextInitialized, in manual runs too while creation is
// pending. FRetryTicks runs on from phase A into phase B: if creation took 20 ticks, 100 remain
// for the page, about 25 s.
void TMainForm::AutoRetryTick()
{
    if (FAutoStarted)
        return;
    ++FRetryTicks;

    if (FBrowserReady || !FCreatePending || !FChromium) {
        // Phase B: the browser exists; the first real page has to finish
        // loading within what is left of the budget.
        if (LogThisTick(FRetryTicks)) {
            FormLog(QStringLiteral("AutoRetryTick #") + QString::number(FRetryTicks)
                + QStringLiteral(" phaseB (browserReady=") + Flag(FBrowserReady)
                + QStringLiteral(", chromiumInit=") + Flag(FChromium && FChromium->Initialized())
                + QStringLiteral(", autoStarted=") + Flag(FAutoStarted) + QStringLiteral(", stage=")
                + QString::number(FStage) + QStringLiteral(")"));
        }
        // stIdle is the stage FormShow leaves when creation was deferred. A load that has moved on
        // to another stage is not ended by this limit.
        if (!FAutoStarted && FStage == stIdle && FRetryTicks >= kRetryLimit) {
            FormLog(QStringLiteral("AutoRetryTick: gave up waiting for the page to load (30s)"));
            FWaitTimer->stop();
            ExitAutoRun(ecLoadFailed);
        }
        return;
    }

    // Phase A: the engine refused the browser so far; ask again.
    const bool accepted = FChromium->CreateBrowser(FWindowParent);
    if (LogThisTick(FRetryTicks)) {
        FormLog(QStringLiteral("AutoRetryTick #") + QString::number(FRetryTicks)
            + QStringLiteral(" phaseA: CreateBrowser -> ") + TrueFalse(accepted)
            + QStringLiteral(" (chromiumInit=") + Flag(FChromium->Initialized())
            + QStringLiteral(", ctxInit=") + Flag(FChromium->GlobalContextInitialized())
            + QStringLiteral(")"));
    }
    // Clearing this moves the next tick to phase B in an automated run, and lets WaitTimerTick
    // stop the timer in a manual one.
    if (accepted)
        FCreatePending = false;
    if (FRetryTicks >= kRetryLimit) {
        FormLog(QStringLiteral("AutoRetryTick phaseA: gave up creating the browser (30s)"));
        FWaitTimer->stop();
        ExitAutoRun(ecLoadFailed);
    }
}

// Asks as soon as the engine reports itself, without waiting for the next timer tick. If the
// report comes before FormShow has set FCreatePending, nothing happens, since FormShow makes its
// own first request.
void TMainForm::ContextInitialized()
{
    // The retry counts this as one of its ticks, so the budget stays as it was.
    if (FAutoStarted || !FCreatePending || FBrowserReady || !FChromium)
        return;
    FormLog(QStringLiteral("ContextInitialized: the engine runs, asking for the browser now"));
    AutoRetryTick();
}

void TMainForm::ChromiumAfterCreated(TChromium*)
{
    FBrowserReady = true;
    // With an Open pending, as after a browser restart outside a capture, the status already says
    // what is being loaded and must not be replaced by the invitation to enter a URL.
    if (FStage == stIdle && !FOpenPending) {
        SetStatus(stIdle,
            QStringLiteral(
                "Browser ready. Enter a URL and click Capture, or click Open to interact "
                "with the page first."));
    }
    const bool initialized = FChromium && FChromium->Initialized();
    FormLog(QStringLiteral("ChromiumAfterCreated (autoMode=") + Flag(FAutoMode)
        + QStringLiteral(", autoStarted=") + Flag(FAutoStarted) + QStringLiteral(", initialized=")
        + Flag(initialized) + QStringLiteral(")"));
    if (FAutoMode) {
        FormLog(QStringLiteral(
            "ChromiumAfterCreated: auto mode, URL already supplied via DefaultUrl; waiting for "
            "ChromiumLoadEnd"));
        // When FormShow got its browser at the first request, the timer was never started, so
        // phase B needs it started here. A running timer is left alone, because start() would
        // begin its interval anew.
        if (initialized && FWaitTimer && !FWaitTimer->isActive())
            FWaitTimer->start();
    }
}

// Decides what a finished load was for, in this order: the first page of an automated run, a
// manual Open, then the load of a capture. A load that fits none of these, such as the user
// following a link, just updates FPageStatus.
void TMainForm::ChromiumLoadEnd(TChromium*, const TCefFrame* frame, int httpStatusCode)
{
    // Frames inside the page report their own ends; taking one of those for the page would start
    // the capture too early.
    if (!frame || !frame->IsMain)
        return;
    const QString& url = frame->Url;
    FormLog(QStringLiteral("ChromiumLoadEnd: http=") + QString::number(httpStatusCode)
        + QStringLiteral(", stage=") + QString::number(FStage) + QStringLiteral(", autoMode=")
        + Flag(FAutoMode) + QStringLiteral(", autoStarted=") + Flag(FAutoStarted)
        + QStringLiteral(", url=[") + url + QStringLiteral("]"));

    // A blank page leaves the status of the last real page in place.
    if (!IsBlankPage(url))
        FPageStatus = httpStatusCode;
    if (FAutoMode && !FAutoStarted) {
        if (IsBlankPage(url)) {
            FormLog(
                QStringLiteral("ChromiumLoadEnd: ignoring about:blank, waiting for the real page"));
            return;
        }
        StartAutoShot();
        return;
    }

    // An Open ends here without a countdown: the page is left to the user, and a capture waits for
    // the button.
    if (!FAutoMode && FOpenPending && FStage == stIdle) {
        if (IsBlankPage(url))
            return;
        FOpenPending = false;
        FPageLoaded = true;
        FormLog(QStringLiteral("ChromiumLoadEnd: Open finished, waiting for user interaction [")
            + url + QStringLiteral("]"));
        SetStatus(stIdle,
            QStringLiteral(
                "Page loaded. Interact with it in the Browser tab, then click Capture."));
        return;
    }

    // Also reached by the reloads after a crash, which set stLoading. The HTTP status is not
    // tested, so a 404 page is captured like any other. It is joined into the text by
    // concatenation, leaving %1 for StartSettleWait to fill with the wait.
    if (FStage == stLoading) {
        FPageLoaded = true;
        FOpenPending = false;
        StartSettleWait(QStringLiteral("Page loaded (HTTP ") + QString::number(httpStatusCode)
            + QStringLiteral("). Waiting %1 ms for lazy content..."));
    }
}

void TMainForm::ChromiumAddressChange(TChromium*, const QString& url)
{
    // Only the user's own browsing moves the box: a capture keeps the
    // address it was asked for, and text being typed stays.
    if (FAutoMode || FClosing || !edtUrl || url.isEmpty() || IsBlankPage(url))
        return;
    if (FStage != stIdle && FStage != stDone)
        return;
    // The modified flag is set by typing and cleared by setText, so an address put there by the
    // program can still be replaced while the box has the focus.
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

    // Returns before any state is touched: the newer navigation still needs the timer, the stage
    // and FOpenPending as they are.
    if (errorCode == kAbortedLoad || FClosing) {
        FormLog(QStringLiteral("ChromiumLoadError: suppressed benign abort (code=")
            + QString::number(errorCode) + QStringLiteral(", closing=") + Flag(FClosing)
            + QStringLiteral(")"));
        return;
    }

    // The timer may be in a countdown or a retry wait; left running, it could go on to capture a
    // page that failed to load.
    FWaitTimer->stop();
    FOpenPending = false;
    FPageLoaded = false;
    if (btnStop)
        btnStop->setEnabled(false);
    // The error text is inserted last, so a percent sign and digit inside it are not taken for a
    // placeholder.
    FErrorText = QStringLiteral("Load failed (%1): %2").arg(errorCode).arg(errorText);
    SetStatus(stIdle, FErrorText);

    // An automated run reports through its exit code and returns before the message box, which
    // would wait for somebody to close it.
    if (FAutoMode) {
        ExitAutoRun(ecLoadFailed);
        return;
    }
    ShowMessage(QStringLiteral("Failed to load the page:\n") + errorText
            + QStringLiteral("\n\nError code: ") + QString::number(errorCode),
        TMessageKind::Warning);
}

void TMainForm::ChromiumRenderProcessTerminated(
    TChromium*, int status, int errorCode, const QString& errorText)
{
    FormLog(QStringLiteral("ChromiumRenderProcessTerminated: status=") + QString::number(status)
        + QStringLiteral(", errorCode=") + QString::number(errorCode) + QStringLiteral(", text=")
        + errorText);
    LogMemorySnapshot(QStringLiteral("renderer terminated"));
    // The renderer that would have delivered the image is gone, so the grace window must not run
    // out and report a second failure.
    StopShotGrace();

    if (FAutoMode) {
        ExitAutoRun(ecLoadFailed);
        return;
    }
    // Two cases follow. With the connection still up, only the renderer died and a reload brings
    // the page back. With Initialized() false although a browser had been ready, the whole browser
    // process ended and a new one is needed.
    if (FChromium && FChromium->Initialized() && FBrowserReady && !FClosing
        && FChromium->HasBrowser()) {
        FChromium->Reload();
        // The end of the reload is taken as a capture's load.
        SetStatus(stLoading, QStringLiteral("The renderer restarted. Reloading the page..."));
    } else if (FChromium && !FChromium->Initialized() && FBrowserReady && !FClosing) {
        // Not inside the ended connection's own report.
        QTimer::singleShot(0, this, &TMainForm::RestartEndedBrowser);
    }
}

// Has to run before FormShow, which reads FAutoMode and the options to choose the first address
// and viewport.
void TMainForm::SetAutoOptions(const TShotOptions& options)
{
    FOptions = options;
    FAutoMode = options.AutoMode;
    FormLog(QStringLiteral("SetAutoOptions: autoMode=") + Flag(FAutoMode)
        + QStringLiteral(", url=[") + FOptions.Url + QStringLiteral("]") + QStringLiteral(", out=[")
        + FOptions.OutPath + QStringLiteral("]") + QStringLiteral(", viewport=")
        + QString::number(FOptions.Width) + QStringLiteral(", wait=")
        + QString::number(FOptions.WaitMs));
    if (FAutoMode) {
        // Maximizing is undone first, as a maximized window would not keep the position and size
        // set below. The mask leaves the other state flags alone.
        if (windowState() & Qt::WindowMaximized)
            setWindowState(windowState() & ~Qt::WindowMaximized);
        // Far off the desktop but still a shown window, so it is laid out as usual.
        move(-32000, -32000);
        resize(1280, 900);
    }
}

// Turns the first real page of an automated run into a capture: the options are copied into the
// controls, the state is set as if the user had loaded the page, and the settle wait begins.
void TMainForm::StartAutoShot()
{
    if (!FAutoMode || FAutoStarted)
        return;
    // Ends the retry phase for good: AutoRetryTick and ContextInitialized return at once from now
    // on, and a later load end cannot start a second capture.
    FAutoStarted = true;

    if (edtUrl)
        edtUrl->setText(FOptions.Url);
    if (edtWait)
        edtWait->setText(QString::number(FOptions.WaitMs));
    if (chkFullPage)
        chkFullPage->setChecked(FOptions.FullPage);
    if (cboWidth) {
        // A width of 1440 gives index 3. One outside the table, such as 1600, leaves -1 and is
        // entered as text.
        int preset = -1;
        for (int i = 0; i < static_cast<int>(std::size(kWidthPresets)); ++i)
            if (kWidthPresets[i] == FOptions.Width)
                preset = i;
        if (preset >= 0) {
            cboWidth->setCurrentIndex(preset);
        } else {
            // The index is cleared before the text is set, because changing the index rewrites the
            // edit field.
            cboWidth->setCurrentIndex(-1);
            cboWidth->setEditText(QString::number(FOptions.Width));
        }
    }

    FormLog(QStringLiteral("StartAutoShot: page already loaded via DefaultUrl, skipping LoadURL"));
    FLastUrl = FOptions.Url;
    FPageLoaded = true;
    FOpenPending = false;
    ResetCaptureState();
    if (pcMain && tsBrowser)
        pcMain->setCurrentWidget(tsBrowser);
    // The viewport is set before the settle wait, so that a layout change it causes falls within
    // the wait and not into the capture.
    AdjustViewportSize(FOptions.Width, FOptions.Height);
    SendViewportOverride(FOptions.Width, FOptions.Height);

    StartSettleWait(QStringLiteral("Page loaded. Waiting %1 ms for lazy content..."));
}

// Does nothing in a manual run, which lets AutoRetryTick call it without checking the mode.
void TMainForm::ExitAutoRun(TExitCode exitCode)
{
    if (FAutoMode)
        FServices.ExitProcess(exitCode);
}

// Used for the pause before a retry. It sets the stage directly and shows no text of its own; the
// time left appears with the next tick. The 750 ms of OnCaptureErrMsg end on the third tick of 250
// ms.
void TMainForm::StartCountdown(int ms)
{
    FStage = stCountdown;
    FWaitLeftMs = ms;
    RestartTimer(FWaitTimer);
}

// The format must contain %1, which receives the wait in milliseconds. The countdown ends in
// WaitTimerTick, which requests the layout metrics that this method requests itself when there is
// no wait.
void TMainForm::StartSettleWait(const QString& format)
{
    FWaitLeftMs = FOptions.WaitMs;
    // A wait of zero or less skips the countdown and its status text altogether.
    if (FWaitLeftMs <= 0) {
        SendLayoutMetrics();
        return;
    }
    SetStatus(stCountdown, format.arg(FWaitLeftMs));
    // The timer may still be running from the retry phase; start() begins a fresh interval, so the
    // first tick does not cut the wait short.
    if (FWaitTimer)
        FWaitTimer->start();
}
