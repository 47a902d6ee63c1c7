// The main window: the only window, and the object that holds all run state.
// Its operations are split into files by concern:
//   MainForm.cpp        construction, status, icon, message dispatch
//   BrowserHost.cpp     browser creation, page loading, the automated run
//   CloseSequence.cpp   closing and destruction
//   DevToolsCalls.cpp   DevTools calls, result routing and readers
//   CaptureSequence.cpp measuring, the plan and the single shot
//   Slabs.cpp           the slab plan, the slabs and their stitching
//   CaptureRetries.cpp  the grace window and the retries
//   ResultDelivery.cpp  file, preview, status and result lines
//   ViewportSizing.cpp  window size for the requested viewport
//   Commands.cpp        the buttons, the menu commands and the tab switch
//   MaintenanceCommands.cpp  Tools > Clear Cache... and the Help menu
#pragma once

#include "CallDeadlines.h"
#include "CaptureTypes.h"
#include "CefValue.h"
#include "MainFormServices.h"

#include <QEvent>
#include <QList>
#include <QMainWindow>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

struct TSlabPlan;

class QAction;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStatusBar;
class QTabWidget;
class QTimer;
class QWidget;
class TChromium;
class TCEFWindowParent;
struct TCefFrame;

namespace Ui {
class TMainForm;
}

// The window's own messages, posted without parameters.
constexpr QEvent::Type WM_SHOT_READY = static_cast<QEvent::Type>(QEvent::User + 0x501);
constexpr QEvent::Type WM_CAPTURE_ERR = static_cast<QEvent::Type>(QEvent::User + 0x502);
constexpr QEvent::Type WM_NEXT_CHUNK = static_cast<QEvent::Type>(QEvent::User + 0x503);

// The stage of the current run; the progress bar shows it.
enum TStage : int32_t {
    stIdle = 0, // waiting for the user (an Open's load too), or failed
    stLoading = 1, // a capture's page load
    stCountdown = 2, // the settle wait and the pauses of the capture sequence
    stMeasuring = 3, // re-laying out and measuring
    stCapturing = 4,
    stDone = 5,
};

QString WindowStateName(Qt::WindowStates state);

// The window's controls hold options that cannot be used; the message is
// meant for the user.
class EOptionsError : public std::runtime_error {
public:
    explicit EOptionsError(const QString& message)
        : std::runtime_error(message.toStdString())
        , FMessage(message)
    {
    }
    const QString& Message() const { return FMessage; }

private:
    QString FMessage;
};

// The progress bar while a page goes in slabs: the first slab starts at
// measuring's mark, the stitch stands just short of done.
constexpr int kSlabsFirstPercent = 65;
constexpr int kStitchPercent = 95;

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(TMainFormServices services, QWidget* owner = nullptr);
    ~TMainForm() override;

    static QString ProductTitle() { return QStringLiteral("Lumacap 1.0"); }
    static QString SampleStartUrl() { return QStringLiteral("https://www.example.com/"); }

    // The automated run's options, before the window is shown.
    void SetAutoOptions(const TShotOptions& options);
    // The page the window opens once its browser is there (an address on the
    // command line, a desktop's "open with"), before the window is shown.
    void OpenAtStart(const QString& url);
    // The close sequence's last resort, on a thread of its own.
    static void ShutdownHardExitProc(const TLogSink& log);
    // The engine has started: a browser it refused so far is asked for at
    // once rather than at the wait timer's next tick.
    void ContextInitialized();

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    friend class TMainFormProbe; // window tests that must look inside

    // --- construction, status, icon, dispatch
    void FormCreate();
    void LoadAppIcon();
    void FormResize();
    void SetStatus(TStage stage, const QString& text);
    void PostMessage(QEvent::Type message); // posts to this window's queue

    // --- browser host
    void FormShow();
    void WaitTimerTick();
    void AutoRetryTick();
    void ChromiumAfterCreated(TChromium* sender);
    void ChromiumLoadEnd(TChromium* sender, const TCefFrame* frame, int httpStatusCode);
    void ChromiumLoadError(TChromium* sender, const TCefFrame* frame, int errorCode,
        const QString& errorText, const QString& failedUrl);
    void ChromiumRenderProcessTerminated(
        TChromium* sender, int status, int errorCode, const QString& errorText);
    void ChromiumAddressChange(TChromium* sender, const QString& url);

    // A new browser process for the window when the last one ended (BrowserRestart.cpp).
    void RestartEndedBrowser();
    // Capture and Open of an address that the running browser must not load:
    // the other browser is started and loads it. False when no switch was needed.
    bool SwitchBrowserFor(const QString& url, bool capturing);

    // --- automated run
    void StartAutoShot();
    void ExitAutoRun(TExitCode exitCode);
    // The countdown of WaitTimerTick: stage 2 without a new status text.
    void StartCountdown(int ms);
    // The settle wait of WaitMs before measuring (at once when it is 0);
    // format takes the milliseconds as %1.
    void StartSettleWait(const QString& format);

    // --- close sequence
    bool FormCloseQuery(); // returns the can-close flag
    void ChromiumBeforeClose(TChromium* sender);
    void CloseWatchdogTick();
    void FormDestroy();

    // --- DevTools calls and results
    int NextMsgId();
    // Every call goes through here: while a capture runs, its answer is awaited
    // with a deadline.
    void SendDevTools(int id, const QString& method, const ICefDictionaryValue& params);
    void CallDeadlineTick();
    void CallUnanswered(const TOverdueCall& call); // ends the capture with exit code 4
    void SendViewportOverride(int width, int height);
    void SendScrollbarsHidden(bool hidden);
    void SendClearDeviceMetrics();
    void ChromiumDevToolsMethodResult(
        TChromium* sender, int messageId, bool success, const ICefValue& result);
    void LogLayoutMetrics(const ICefValue& metrics);

    // --- capture sequence
    void ResetCaptureState();
    void ResetSlabState(); // no slab plan, no slabs held
    void SendLayoutMetrics();
    void SendCaptureScreenshot();
    void CompleteSingleShot();

    // --- the page made whole and quiet for the capture (PageWait.cpp)
    void SendPreparePage(); // content skipped off screen, an inner scroller
    void SendRestorePage(); // what SendPreparePage changed, put back
    void StartQuietWait(); // requests, web fonts and images, at most 10 s
    void SendQuietProbe();
    void QuietWaitTick(); // from WaitTimerTick while the quiet wait runs
    void FinishQuietWait(const QString& line);
    // Routes the results of the page scripts; true when it was one.
    bool PageScriptResult(int messageId, bool success, const ICefValue& result);

    // --- slabs
    void MakeSlabPlan(int width, int height); // in SendCaptureScreenshot: sets FChunked
    void SendChunk(int index);
    void OnNextChunkMsg();
    bool StitchChunks(QString& reason);
    void CollectChunk(); // one slab's PNG has arrived in FPngBytes
    TSlabPlan CurrentSlabPlan() const;

    // --- grace window and retries
    void StartShotGrace();
    void StopShotGrace();
    void tmrShotGrace();
    void HandleDataLessCapture(const QString& reason);
    void OnCaptureErrMsg();
    // An image that cannot be written as it is: retried within the budget.
    void FailCaptureAttempt(const QString& reason);
    void GiveUpCapture(); // FErrorText to the status bar, then exit code 4 or a message box

    // --- result delivery
    void OnShotReadyMsg();
    void SaveResultPng();
    QString DefaultOutputPath(bool claim);
    void ShowPreview();
    void WriteNoteLines();
    int LaidOutWidth() const; // the page's width before any cut
    // The same facts as the NOTE lines, short, for the status bar and the Result tab.
    QStringList ResultNotes() const;
    void ShowResultNotes(const QStringList& notes);

    // --- viewport sizing: the live page keeps the requested viewport, the
    // window keeps the size the user gave it
    void AdjustViewportSize(int width, int height);
    // The view at the page's size, or shrunk to the panel's height where the
    // page is taller (down to half): one scrollbar, the page's own.
    void FitLiveView();
    // The window at size, no larger than the screen's work area, in its middle.
    void PlaceInWorkArea(const QSize& size);
    QString GeometryText() const;

    // --- the preview's zoom (PreviewZoom.cpp)
    void InstallPreviewZoom();
    void mnuZoomInClick();
    void mnuZoomOutClick();
    void mnuActualSizeClick();
    void mnuFitWidthClick();
    // The preview's picture at 1:1 taken as the source of the zoom; false
    // without one. A picture shown since the last zoom is a new result.
    bool TakePreviewSource();
    void ShowPreviewAt(double zoom);
    void StepPreviewZoom(int direction);
    void FitPreviewWidth(); // when Fit to Width is on
    QPixmap FPreviewSource;
    double FPreviewZoom = 1;
    qint64 FPreviewShownKey = 0;

    // --- remembered between runs (Remembered.cpp)
    void RestoreSettings();
    void SaveSettings();
    void RememberAddress(const QString& url); // the address history's newest

    // --- interactive commands
    void ReadOptionsFromControls(TShotOptions& options); // throws EOptionsError
    void btnShotClick();
    void btnOpenClick();
    // Open and Reload: the page back as it normally looks, loading in the Browser tab.
    void BeginInteractiveLoad();
    void btnStopClick();
    // The browser's part in the user's own loads (Open, Reload, a followed
    // link): the load has ended, or failed with the browser's error text.
    void InteractiveLoadEnded();
    void InteractiveLoadFailed(const QString& url, const QString& errorText);
    // The Result tab without an image: a new capture is on its way.
    void ClearPreview();
    void btnSavePngClick();
    void mnuSaveAsClick();
    void mnuReloadClick();
    void mnuCopyImageClick();
    void mnuOpenFolderClick();
    void mnuFocusUrlClick();
    void mnuExitClick();
    // The menu's commands follow the buttons they stand for.
    void SyncCommandStates();
    void ShowMessage(const QString& text, TMessageKind kind = TMessageKind::Information);
    // Tools and Help (MaintenanceCommands.cpp).
    void mnuClearCacheClick();
    void mnuManualClick();
    void mnuAboutClick();
    void pcMainChange();

    // --- mouse wheel over the preview (PreviewScrolling.cpp)
    // The application-wide hook: true when the message was taken.
    bool AppMessage(QObject* receiver, QEvent* message);
    // The scroll box's own wheel.
    void sbPreviewMouseWheel(QObject* Sender, Qt::KeyboardModifiers Shift, int WheelDelta,
        const QPoint& MousePos, bool& Handled);
    void ScrollPreview(int delta, Qt::KeyboardModifiers shift);
    void InstallPreviewWheel(); // both routes
    void RemovePreviewWheel();
    QObject* FAppMessageHook = nullptr; // the application's event filter
    QObject* FPreviewWheelHook = nullptr; // the filter on the scroll box's parts

    // --- the world around the window
    void FormLog(const QString& text) const;
    void LogMemorySnapshot(const QString& tag) const;
    void WriteStdout(const QString& text) const;
    const TMainFormServices FServices;

    // ---------------------------------------------------------------- state
    // Controls of the layout (null when missing from it).
    QWidget* pnlTop = nullptr;
    QLabel* lblUrl = nullptr;
    QLineEdit* edtUrl = nullptr;
    QPushButton* btnOpen = nullptr;
    QPushButton* btnShot = nullptr;
    QPushButton* btnSavePng = nullptr;
    QPushButton* btnStop = nullptr;
    QLabel* lblWidth = nullptr;
    QComboBox* cboWidth = nullptr;
    QLabel* lblWait = nullptr;
    QLineEdit* edtWait = nullptr;
    QCheckBox* chkFullPage = nullptr;
    QTabWidget* pcMain = nullptr;
    QWidget* tsBrowser = nullptr;
    QWidget* pnlBrowserHost = nullptr;
    QWidget* tsResult = nullptr;
    QScrollArea* sbPreview = nullptr;
    QLabel* imgPreview = nullptr;
    QLabel* lblResultNote = nullptr; // above the preview: how the image differs from what was asked
    QProgressBar* prgProgress = nullptr;
    QStatusBar* sbStatus = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QMenu* mnuFile = nullptr;
    QAction* mnuCapture = nullptr;
    QAction* mnuOpen = nullptr;
    QAction* mnuReload = nullptr;
    QAction* mnuStop = nullptr;
    QAction* mnuSaveAs = nullptr;
    QAction* mnuCopyImage = nullptr;
    QAction* mnuOpenFolder = nullptr;
    QAction* mnuFocusUrl = nullptr;
    QAction* mnuExit = nullptr;
    QMenu* mnuTools = nullptr;
    QAction* mnuClearCache = nullptr;
    QMenu* mnuHelp = nullptr;
    QAction* mnuManual = nullptr;
    QAction* mnuAbout = nullptr;

    // Browser host.
    TChromium* FChromium = nullptr;
    TCEFWindowParent* FWindowParent = nullptr;
    QScrollArea* FBrowserScroll = nullptr; // holds FWindowParent in pnlBrowserHost
    QTimer* FWaitTimer = nullptr;
    QTimer* FCloseWatchdog = nullptr;
    uint32_t FCloseDeadline = 0;
    TShotOptions FOptions;
    bool FClosing = false;
    bool FBrowserReady = false;
    bool FCreatePending = false;
    bool FAutoMode = false;
    bool FAutoStarted = false;
    QString FLastUrl;
    bool FOpenPending = false;
    bool FPageLoaded = false;
    int32_t FRetryTicks = 0;
    TStage FStage = stIdle;

    // DevTools ids and emulation state.
    int32_t FNextMsgId = 0;
    int32_t FViewportMsgId = 0;
    int32_t FClearMsgId = 0;
    int32_t FFullSizeMsgId = 0;
    int32_t FMetricsMsgId = 0;
    int32_t FCaptureMsgId = 0;
    bool FCaptureConsumed = false;
    bool FViewportOverridden = false;
    bool FScrollbarsHidden = false;
    bool FFullSizeApplied = false;
    bool FMeasureOnViewportAck = false; // measure when the viewport override is acknowledged
    TCallDeadlines FCallDeadlines;
    QTimer* FCallDeadlineTimer = nullptr;

    // Capture state.
    int32_t FWaitLeftMs = 0;
    int32_t FCssWidth = 0;
    int32_t FCssHeight = 0;
    int32_t FShotWidth = 0;
    int32_t FShotHeight = 0;
    int32_t FTruncatedFrom = 0;
    int32_t FBudgetCutFrom = 0; // the height the stitch budget cut, 0 when it did not
    int32_t FWidthCutFrom = 0; // the page's width when cut to the safe width, 0 when not cut
    int32_t FPageStatus = 0; // the HTTP status the page's document answered with
    PngBytes FPngBytes;
    QString FErrorText;

    // The page made whole and quiet.
    int32_t FPrepareMsgId = 0;
    bool FPagePrepared = false; // the preparation has answered (or was not needed)
    bool FPageChanged = false; // the page holds changes of ours to put back
    QString FScrollerName; // the inner scroller expanded for this capture
    int32_t FScrollerFrom = 0;
    int32_t FScrollerTo = 0;
    int32_t FQuietMsgId = 0;
    bool FQuietWaiting = false;
    bool FQuietDone = false;
    int32_t FQuietWaitedMs = 0;
    QString FQuietPending; // what the page was last seen loading, for the log

    // Slabs.
    QList<PngBytes>* FChunks = nullptr;
    bool FChunked = false;
    bool FForceChunk = false;
    int32_t FChunkShrink = 0;
    int32_t FChunkCount = 0;
    int32_t FChunkIndex = 0;
    int32_t FChunkWidth = 0;
    int32_t FChunkHeight = 0;
    int32_t FStitchHeight = 0;
    std::shared_ptr<class TStitchStream> FStitch; // decodes and encodes slabs as they arrive

    // Grace window and retries.
    QTimer* FGraceTimer = nullptr;
    int32_t FGraceTicks = 0;
    bool FGraceArmed = false;
    QString FFailReason;
    int32_t FRetryCount = 0;

    // Result delivery.
    QString FSavedPath;
    QString FSaveTarget; // the path SaveResultPng last tried, kept for the failure report
    QString FLastSaveFolder; // where the last shot went, for the next Save As

    // Interactive commands.
    bool FUserTabSwitch = false; // the tab bar was clicked on another tab
    QString FShownUrl; // the address of the page the Browser tab shows

    Ui::TMainForm* ui = nullptr;
};

extern TMainForm* MainForm; // the application's main form, set by its constructor

// The message of a load that failed: the address and why, in words.
QString LoadFailureText(const QString& url, const QString& errorText);
