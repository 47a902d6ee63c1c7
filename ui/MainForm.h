// The main window: the only window. It holds one capture session on its
// page and shows what the session reports. Its operations are split into
// files by concern:
//   MainForm.cpp        construction, status, icon, message dispatch
//   BrowserHost.cpp     browser creation, page loading, the page's events
//   CloseSequence.cpp   closing and destruction
//   ResultDelivery.cpp  what a finished or failed capture shows
//   ViewportSizing.cpp  window size for the requested viewport
//   Commands.cpp        the buttons, the menu commands and the tab switch
//   MaintenanceCommands.cpp  Tools > Clear Cache... and the Help menu
//   PageOptions.cpp     Tools > Page Options... and the live page's context menu
#pragma once

#include "CaptureSession.h"
#include "CaptureTypes.h"
#include "MainFormServices.h"
#include "PageOptionsDialog.h"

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

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(TMainFormServices services, QWidget* owner = nullptr);
    ~TMainForm() override;

    static QString ProductTitle() { return QStringLiteral("Lumacap 1.0"); }
    static QString SampleStartUrl() { return QStringLiteral("https://www.example.com/"); }

    // The page the window opens once its browser is there (an address on the
    // command line, a desktop's "open with"), before the window is shown.
    void OpenAtStart(const QString& url);
    // The close sequence's last resort, on a thread of its own.
    static void ShutdownHardExitProc(const TLogSink& log);
    // The engine has started: a browser it refused so far is asked for at
    // once rather than at the wait timer's next tick.
    void ContextInitialized();

    // The window's capture of its page.
    TCaptureSession* Session() const { return FSession; }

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

    // --- browser host
    void FormShow();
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

    // --- close sequence
    bool FormCloseQuery(); // returns the can-close flag
    void ChromiumBeforeClose(TChromium* sender);
    void CloseWatchdogTick();
    void FormDestroy();

    // --- what the session reports (ResultDelivery.cpp)
    void CreateSession();
    void SessionFinished(const TCaptureResult& result);
    void SessionFailed(const TCaptureFailure& failure);
    void ShowPreview();
    void ShowResultNotes(const QStringList& notes);
    // A capture begins: the Browser tab in front at the viewport's size,
    // Stop enabled and the last result gone.
    void BeginCapture();
    QString HostState() const; // how the window shows the page, for the capture's log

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
    // FOptions from the controls; false, the mistake shown, when they are wrong.
    bool TakeOptionsFromControls();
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
    // Tools > Page Options... and Capture This Element (PageOptions.cpp).
    void CreatePageOptions();
    void mnuPageOptionsClick();
    void LivePageMenu(const QPoint& pos);
    void mnuCaptureElementClick();
    void CaptureElement(const QString& selector); // of the current page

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
    QAction* mnuPageOptions = nullptr;
    QAction* mnuClearCache = nullptr;
    QMenu* mnuHelp = nullptr;
    QAction* mnuManual = nullptr;
    QAction* mnuAbout = nullptr;

    // Browser host.
    TChromium* FChromium = nullptr;
    TCEFWindowParent* FWindowParent = nullptr;
    QScrollArea* FBrowserScroll = nullptr; // holds FWindowParent in pnlBrowserHost
    QTimer* FRetryTimer = nullptr; // "tmrRetry": the browser's creation, 120 ticks of 250 ms
    QTimer* FCloseWatchdog = nullptr;
    uint32_t FCloseDeadline = 0;
    TShotOptions FOptions; // the options of the last Capture or Open
    bool FClosing = false;
    bool FBrowserReady = false;
    bool FCreatePending = false;
    QString FLastUrl;
    bool FOpenPending = false;
    bool FPageLoaded = false;
    int32_t FRetryTicks = 0;
    TStage FStage = stIdle; // what the status bar and the progress bar show

    // The capture of the page, and the last image it delivered.
    TCaptureSession* FSession = nullptr;
    PngBytes FPngBytes;
    QString FSavedPath; // the file the shown result was last written to
    QString FLastSaveFolder; // where the last shot went, for the next Save As

    // Interactive commands.
    bool FUserTabSwitch = false; // the tab bar was clicked on another tab
    QString FShownUrl; // the address of the page the Browser tab shows

    // The page options of Capture and Open, and the live page's menu.
    TPageOptions FPageOptions;
    TPageShaping FPageShaping;
    QLabel* lblPageOptions = nullptr; // in the status bar while any is set
    QMenu* FLiveMenu = nullptr;
    QAction* mnuCaptureElement = nullptr;
    QPoint FLiveMenuPoint; // where the menu was asked for, in the live view

    Ui::TMainForm* ui = nullptr;
};

extern TMainForm* MainForm; // the application's main form, set by its constructor

// The message of a load that failed: the address and why, in words.
QString LoadFailureText(const QString& url, const QString& errorText);
