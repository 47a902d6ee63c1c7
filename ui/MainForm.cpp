// The main window: construction, status line, icon and message dispatch.
#include "MainForm.h"

#include "CacheClearing.h"
#include "Chromium.h"
#include "FormHelpers.h"
#include "WindowParent.h"

// The generated setupUi() names its argument after the form, as the global
// MainForm is named.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include "ui_MainForm.h"
#pragma GCC diagnostic pop

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QTabWidget>
#include <QTimer>

TMainForm* MainForm = nullptr;

// The icon lives in the resources object library; naming its initialiser here
// also makes the linker keep it when the window comes from a static library.
static void InitResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(lumacap);
        return true;
    }();
    (void)done;
}

TMainForm::TMainForm(TMainFormServices services, QWidget* owner)
    : QMainWindow(owner)
    , FServices(std::move(services))
    , ui(new Ui::TMainForm)
{
    InitResources();
    MainForm = this;
    ui->setupUi(this);
    // The designed 1080 x 720 below the menu bar, as far as the screen's work
    // area has room, in its middle; the top bar's layout sets how narrow the
    // user may make it.
    PlaceInWorkArea(QSize(1080, 720 + ui->MainMenu1->sizeHint().height()));

    pnlTop = ui->pnlTop;
    lblUrl = ui->lblUrl;
    edtUrl = ui->edtUrl;
    btnOpen = ui->btnOpen;
    btnShot = ui->btnShot;
    btnSavePng = ui->btnSavePng;
    btnStop = ui->btnStop;
    lblWidth = ui->lblWidth;
    cboWidth = ui->cboWidth;
    lblWait = ui->lblWait;
    edtWait = ui->edtWait;
    chkFullPage = ui->chkFullPage;
    pcMain = ui->pcMain;
    tsBrowser = ui->tsBrowser;
    pnlBrowserHost = ui->pnlBrowserHost;
    tsResult = ui->tsResult;
    sbPreview = ui->sbPreview;
    imgPreview = ui->imgPreview;
    lblResultNote = ui->lblResultNote;
    prgProgress = ui->prgProgress;
    sbStatus = ui->sbStatus;
    MainMenu1 = ui->MainMenu1;
    mnuFile = ui->mnuFile;
    mnuCapture = ui->mnuCapture;
    mnuOpen = ui->mnuOpen;
    mnuReload = ui->mnuReload;
    mnuStop = ui->mnuStop;
    mnuSaveAs = ui->mnuSaveAs;
    mnuCopyImage = ui->mnuCopyImage;
    mnuOpenFolder = ui->mnuOpenFolder;
    mnuFocusUrl = ui->mnuFocusUrl;
    mnuExit = ui->mnuExit;
    mnuTools = ui->mnuTools;
    mnuPageOptions = ui->mnuPageOptions;
    mnuClearCache = ui->mnuClearCache;
    mnuHelp = ui->mnuHelp;
    mnuManual = ui->mnuManual;
    mnuAbout = ui->mnuAbout;

    // The create handler runs at the end of the base construction, before the
    // body below.
    FormCreate();
    RestoreSettings();

    FOptions = TShotOptions();
    FPngBytes.clear();
    FLastUrl.clear();

    // The create handler has always run by now (it is called above), so the
    // objects it made stay and the capture state it reset needs no second
    // block of defaults: every other field starts from its initialiser.

    FormLog(QStringLiteral("TMainForm ctor body [this=") + PtrHex(this)
        + QStringLiteral(", chromium=") + PtrHex(FChromium) + QStringLiteral(", timer=")
        + PtrHex(FRetryTimer) + QStringLiteral("]"));
}

void TMainForm::FormCreate()
{
    FormLog(QStringLiteral("FormCreate: begin [this=") + PtrHex(this) + QStringLiteral("]"));

    // A clearing the last run could not finish goes before the browser holds
    // its files again.
    ClearCacheAtStart(FServices.Home);

    FLastUrl.clear();
    FOpenPending = false;
    FPageLoaded = false;

    FormLog(QStringLiteral("FormCreate: DFM loaded, pcMain=") + PtrHex(pcMain)
        + QStringLiteral(", edtUrl=") + PtrHex(edtUrl) + QStringLiteral(", btnShot=")
        + PtrHex(btnShot));

    setWindowTitle(ProductTitle());

    // Owned by the form but without a place yet: FormShow puts it into
    // pnlBrowserHost.
    FWindowParent = new TCEFWindowParent(this);
    FWindowParent->hide();
    FormLog(QStringLiteral("FormCreate: TCEFWindowParent created"));

    FChromium = FServices.CreateChromium ? FServices.CreateChromium(this) : nullptr;
    if (FChromium) {
        // The window hears the page's events before its session does.
        connect(FChromium, &TChromium::OnAfterCreated, this, &TMainForm::ChromiumAfterCreated);
        connect(FChromium, &TChromium::OnBeforeClose, this, &TMainForm::ChromiumBeforeClose);
        connect(FChromium, &TChromium::OnLoadEnd, this, &TMainForm::ChromiumLoadEnd);
        connect(FChromium, &TChromium::OnLoadError, this, &TMainForm::ChromiumLoadError);
        connect(FChromium, &TChromium::OnRenderProcessTerminated, this,
            &TMainForm::ChromiumRenderProcessTerminated);
        connect(FChromium, &TChromium::OnAddressChange, this,
            [this](TChromium* sender, const QString& url) {
                FShownUrl = url; // what the Browser tab shows from now on
                ChromiumAddressChange(sender, url);
            });
    }
    FormLog(QStringLiteral("FormCreate: TChromium created and handlers wired"));

    CreateSession();
    FormLog(QStringLiteral("FormCreate: capture session created"));
    CreatePageOptions();

    FRetryTimer = new QTimer(this);
    FRetryTimer->setObjectName(QStringLiteral("tmrRetry"));
    FRetryTimer->setInterval(250);
    connect(FRetryTimer, &QTimer::timeout, this, &TMainForm::AutoRetryTick);
    FormLog(QStringLiteral("FormCreate: retry timer created"));

    FCloseWatchdog = new QTimer(this);
    FCloseWatchdog->setObjectName(QStringLiteral("tmrCloseWatchdog"));
    FCloseWatchdog->setInterval(500);
    connect(FCloseWatchdog, &QTimer::timeout, this, &TMainForm::CloseWatchdogTick);
    FCloseDeadline = 0;
    FormLog(QStringLiteral("FormCreate: close watchdog timer created"));

    InstallPreviewWheel();
    FormLog(QStringLiteral("FormCreate: preview mouse-wheel handler installed"));
    InstallPreviewZoom();

    // The layout's own events.
    if (btnOpen)
        connect(btnOpen, &QPushButton::clicked, this, &TMainForm::btnOpenClick);
    if (btnShot)
        connect(btnShot, &QPushButton::clicked, this, &TMainForm::btnShotClick);
    if (btnSavePng)
        connect(btnSavePng, &QPushButton::clicked, this, &TMainForm::btnSavePngClick);
    if (btnStop)
        connect(btnStop, &QPushButton::clicked, this, &TMainForm::btnStopClick);
    // Capture is the default button; a main window has none, so Enter in the
    // address box and in the width box presses it here.
    if (edtUrl)
        connect(edtUrl, &QLineEdit::returnPressed, this, &TMainForm::btnShotClick);
    if (cboWidth && cboWidth->lineEdit()) {
        // A typed width is a value for this capture, not a new preset. The
        // combo box hands Enter to its line edit a second time, so the key is
        // taken here rather than through returnPressed.
        cboWidth->setInsertPolicy(QComboBox::NoInsert);
        cboWidth->lineEdit()->installEventFilter(this);
    }
    const std::pair<QAction*, void (TMainForm::*)()> commands[] = {
        { mnuCapture, &TMainForm::btnShotClick },
        { mnuOpen, &TMainForm::btnOpenClick },
        { mnuReload, &TMainForm::mnuReloadClick },
        { mnuStop, &TMainForm::btnStopClick },
        { mnuSaveAs, &TMainForm::mnuSaveAsClick },
        { mnuCopyImage, &TMainForm::mnuCopyImageClick },
        { mnuOpenFolder, &TMainForm::mnuOpenFolderClick },
        { mnuFocusUrl, &TMainForm::mnuFocusUrlClick },
        { mnuExit, &TMainForm::mnuExitClick },
        { mnuManual, &TMainForm::mnuManualClick },
    };
    for (const auto& [action, handler] : commands) {
        if (!action)
            continue;
        // Shortcuts work whether or not a menu shows the command.
        addAction(action);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, handler);
    }
    // Ctrl+C in the live page copies the page's own selection: the image's
    // copy belongs to the top bar and the Result tab.
    if (mnuCopyImage) {
        removeAction(mnuCopyImage);
        mnuCopyImage->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        for (QWidget* place : { pnlTop, tsResult })
            if (place)
                place->addAction(mnuCopyImage);
    }
    for (QPushButton* button : { btnStop, btnSavePng })
        if (button)
            button->installEventFilter(this);
    // A text box keeps Ctrl+C for its own selection only (see eventFilter).
    ui->edtUrl->installEventFilter(this);
    ui->edtWait->installEventFilter(this);
    if (mnuClearCache)
        connect(mnuClearCache, &QAction::triggered, this, &TMainForm::mnuClearCacheClick);
    if (mnuAbout)
        connect(mnuAbout, &QAction::triggered, this, &TMainForm::mnuAboutClick);
    if (pcMain) {
        // Only the user's switch counts, not the pages the commands bring
        // forward: a click on the tab bar marks the change it makes at once.
        // A click that changes nothing (the current tab, another button)
        // leaves no mark behind for a later switch by code.
        connect(pcMain, &QTabWidget::tabBarClicked, this, [this] {
            FUserTabSwitch = true;
            QTimer::singleShot(0, this, [this] { FUserTabSwitch = false; });
        });
        connect(pcMain, &QTabWidget::currentChanged, this, [this] {
            // A new result is fitted as the mode says once its tab shows.
            if (pcMain->currentWidget() == tsResult)
                FitPreviewWidth();
            const bool byUser = FUserTabSwitch;
            FUserTabSwitch = false;
            if (byUser)
                pcMainChange();
        });
    }

    if (edtUrl)
        edtUrl->setText(SampleStartUrl());
    if (cboWidth)
        cboWidth->setCurrentIndex(3);

    LoadAppIcon();

    FormLog(QStringLiteral("FormCreate: end"));
}

// Every image of the MAINICON resource, one per size.
static QIcon LoadMainIcon()
{
    QIcon icon;
    const QDir dir(QStringLiteral(":/icons/MAINICON"));
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
        icon.addFile(dir.filePath(name));
    return icon;
}

void TMainForm::LoadAppIcon()
{
    const QIcon first = LoadMainIcon();
    const QIcon second = LoadMainIcon();
    if (!first.isNull())
        QApplication::setWindowIcon(first);
    const QIcon& windowIcon = second.isNull() ? first : second;
    if (!windowIcon.isNull()) {
        setWindowIcon(windowIcon);
        FormLog(QStringLiteral("LoadAppIcon: MAINICON set, big=")
            + PtrHex(static_cast<uintptr_t>(windowIcon.cacheKey())));
    } else {
        FormLog(QStringLiteral("LoadAppIcon: WARNING - MAINICON not found"));
    }
}

void TMainForm::FormLog(const QString& text) const
{
    if (FServices.Log)
        FServices.Log(text);
}

void TMainForm::LogMemorySnapshot(const QString& tag) const
{
    if (FServices.LogMemorySnapshot)
        FServices.LogMemorySnapshot(tag);
}

void TMainForm::FormResize()
{
    // The window is the user's to size and place; only the views follow.
    FitLiveView();
    FitPreviewWidth();
    if (FChromium && FChromium->Initialized())
        FChromium->NotifyMoveOrResizeStarted();
}

void TMainForm::SetStatus(TStage stage, const QString& text)
{
    static constexpr int kProgress[] = { 0, 15, 45, 65, 85, 100 };
    FStage = stage;
    if (sbStatus)
        sbStatus->showMessage(text);
    if (prgProgress && stage >= 0 && stage <= 5)
        prgProgress->setValue(kProgress[stage]);
}

bool TMainForm::event(QEvent* e)
{
    const QEvent::Type type = e->type();
    // The status bar is one plain panel that only SetStatus writes; Qt's
    // status tips (an empty one for every menu item passed over) would
    // wipe the run's status.
    if (type == QEvent::StatusTip)
        return true;
    return QMainWindow::event(e);
}

void TMainForm::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    // A window restored by the window system is shown again spontaneously;
    // the show handler belongs to the program's own Show only.
    if (!e->spontaneous())
        FormShow();
}

void TMainForm::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    FormResize();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::EnabledChange && (watched == btnStop || watched == btnSavePng))
        SyncCommandStates();
    // A line edit takes every Ctrl+C for itself, even with nothing selected:
    // then the key is Copy Image's, as the File menu shows, once there is one.
    if (e->type() == QEvent::ShortcutOverride
        && static_cast<QKeyEvent*>(e)->matches(QKeySequence::Copy)) {
        const auto* box = qobject_cast<QLineEdit*>(watched);
        if (box && !box->hasSelectedText() && ui->mnuCopyImage->isEnabled()) {
            e->ignore();
            return true;
        }
    }
    if (cboWidth && watched == cboWidth->lineEdit() && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            btnShotClick();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

void TMainForm::closeEvent(QCloseEvent* e)
{
    const bool canClose = FormCloseQuery();
    e->setAccepted(canClose);
    if (canClose)
        SaveSettings();
    // The main window's close ends the program's message loop, also when the
    // window was hidden by an earlier request.
    if (canClose && MainForm == this && FServices.QuitMessageLoop)
        FServices.QuitMessageLoop();
}

TMainForm::~TMainForm()
{
    RemovePreviewWheel();
    FormDestroy();
    // The browser goes first and quietly: an event raised while it winds down
    // must not reach a window that is half gone.
    if (FChromium) {
        FChromium->disconnect(this);
        if (FSession)
            FChromium->disconnect(FSession);
        delete FChromium;
        FChromium = nullptr;
    }
    delete ui;
    if (MainForm == this)
        MainForm = nullptr;
}
