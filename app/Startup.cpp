// The startup sequence: every phase leaves its numbered lines in startup.log,
// so a start that goes wrong can be read back from the file alone.
#include "Startup.h"

#include "AboutBox.h"
#include "BatchMain.h"
#include "CefApplication.h"
#include "DevToolsChromium.h"
#include "EngineLog.h"
#include "Homes.h"
#include "Jobs.h"
#include "Log.h"
#include "MainForm.h"
#include "Platform.h"
#include "QtMessages.h"
#include "ShotRun.h"
#include "Signals.h"
#include "Types.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QSocketNotifier>

#include <exception>
#include <memory>
#include <thread>

namespace {

QString SignalName(int sig)
{
    return QString::fromStdString(platform::EndSignalName(sig));
}

QString Utf8Path(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// The main window's world: the real browser, the log, the desktop's boxes
// and the process itself.
// LUMACAP_CALL_BOUND_MS shortens the wait for an answer, for fault tests and
// machines known to be quick; it never lengthens it past the default.
uint32_t CallBound()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("LUMACAP_CALL_BOUND_MS", &ok);
    return ok && ms > 0 && ms < kCallBoundMs ? static_cast<uint32_t>(ms) : kCallBoundMs;
}

TMainFormServices MainFormServices(const QStringList& fileAccessFolders)
{
    return {
        .Log = FormLog,
        .LogMemorySnapshot = LogMemorySnapshot,
        .Home = CurrentHome(),
        .ExeDir = Utf8Path(platform::ExeDir()),
        .NormalizeUrl = NormalizeUrl,
        .IsValidAddress = IsValidAddress,
        .CreateChromium = [fileAccessFolders](QObject* owner) -> TChromium* {
            auto* chromium = new TDevToolsChromium(GlobalCEFAppTransport(), owner);
            chromium->SetFileAccessFolders(fileAccessFolders);
            return chromium;
        },
        .ExitProcess = [](int code) { platform::ExitProcessNow(code); },
        .ShowMessage =
            [](QWidget* parent, const QString& text, TMessageKind kind) {
                // Some texts carry CR LF line ends; a label wants plain line feeds.
                const QString shown
                    = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
                const QString title = QStringLiteral("Lumacap");
                if (kind == TMessageKind::Error)
                    QMessageBox::critical(parent, title, shown);
                else if (kind == TMessageKind::Warning)
                    QMessageBox::warning(parent, title, shown);
                else
                    QMessageBox::information(parent, title, shown);
            },
        .AskYesNo = AskYesNoBox,
        .RunSaveDialog = [](QFileDialog& dialog) { return dialog.exec() == QDialog::Accepted; },
        .ShowAbout = ShowAboutBox,
        .OpenUrl = ShellOpenUrl,
        .StartHardExitThread
        = [] { std::thread(&TMainForm::ShutdownHardExitProc, TLogSink(FormLog)).detach(); },
        .TickCount = [] { return platform::TickCount32(); },
        .QuitMessageLoop = [] { QCoreApplication::quit(); },
        .RestartBrowser = [] { return GlobalCEFApp && GlobalCEFApp->RestartBrowser(); },
        .BrowserFitsAddress
        = [](const QString& url) { return !GlobalCEFApp || GlobalCEFApp->FitsAddress(url); },
        .RestartBrowserFor
        = [](const QString& url) { return GlobalCEFApp && GlobalCEFApp->RestartBrowserFor(url); },
        .CallBoundMs = CallBound(),
        .SettingsFile = SettingsFilePath(CurrentHome(), CurrentHomeEnvironment()),
        .ShowFileInFolder = [](const QString& file) { ShowFileInFileManager(file); },
    };
}

void WriteStderrLine(const QString& line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toLocal8Bit();
    platform::WriteStderrBytes(std::string_view(bytes.constData(), bytes.size()));
}

// The automated run's world: the real browser, the log and the process itself.
TShotRunServices ShotRunServices(const QStringList& fileAccessFolders)
{
    TShotRunServices services;
    services.Session.Log = FormLog;
    services.Session.LogMemorySnapshot = LogMemorySnapshot;
    services.Session.TickCount = [] { return platform::TickCount32(); };
    services.Session.CallBoundMs = CallBound();
    services.Session.ShotsDir = CurrentHome().ShotsDir;
    services.WriteStdout = WriteStdout;
    services.WriteStdoutBytes = [](const QByteArray& bytes) {
        platform::WriteStdoutBytes(std::string_view(bytes.constData(), bytes.size()));
    };
    services.WriteStderr = WriteStderrLine;
    services.ExitProcess = [](int code) { platform::ExitProcessNow(code); };
    services.CreateChromium = [fileAccessFolders](QObject* owner) -> TChromium* {
        auto* chromium = new TDevToolsChromium(GlobalCEFAppTransport(), owner);
        chromium->SetFileAccessFolders(fileAccessFolders);
        return chromium;
    };
    return services;
}

// SIGTERM, SIGINT and SIGHUP: the handler only writes to a pipe, and the
// loop's thread reads it and asks for the close.
std::unique_ptr<QSocketNotifier> EndSignalNotifier(std::function<void()> close)
{
    const int signalFd = platform::InstallEndSignals();
    if (signalFd < 0)
        return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(signalFd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [close = std::move(close)] {
        while (const int sig = platform::TakeEndSignal()) {
            StartupLog(QStringLiteral("[3] ") + SignalName(sig)
                + QStringLiteral(" -> closing the main window"));
            close();
        }
    });
    return notifier;
}

bool StartEngine(QString& exceptionMessage)
{
    StartupLog(QStringLiteral("[2] StartMainProcess() ..."));
    StartupLog(
        QStringLiteral("[2] process type = ") + ProcessTypeName(GlobalCEFApp->ProcessType()));
    bool started = false;
    try {
        started = GlobalCEFApp->StartMainProcess();
    } catch (const std::exception& e) {
        exceptionMessage = QString::fromUtf8(e.what());
        StartupLog(QStringLiteral("[2] EXCEPTION: ") + exceptionMessage);
        started = false;
    }
    StartupLog(QStringLiteral("[2] StartMainProcess() returned ")
        + (started ? QStringLiteral("TRUE") : QStringLiteral("FALSE")));
    StartupLog(QStringLiteral("[2] status = ") + CefStatusName(GlobalCEFApp->Status()));
    if (!started && !GlobalCEFApp->LastErrorMessage().isEmpty())
        StartupLog(QStringLiteral("[2] CEF said: ") + GlobalCEFApp->LastErrorMessage());
    return started || GlobalCEFApp->ProcessType() != ptBrowser;
}

int EngineFailed(const QString& exceptionMessage, bool automated,
    std::unique_ptr<QSocketNotifier>& signalNotifier)
{
    StartupLog(QStringLiteral("[2] FAILED - showing message box"));
    // Nobody can take a close request any more (the failure box): a signal
    // ends the process the ordinary way again.
    signalNotifier.reset();
    platform::RestoreEndSignals();
    // The engine's own account when nothing was thrown: it names the browser
    // it looked for.
    const QString text = StartupFailureText(
        exceptionMessage.isEmpty() ? GlobalCEFApp->LastErrorMessage() : exceptionMessage);
    if (automated) {
        // No dialog in the automated run: a modal box would hold a script or
        // a service forever. The text goes to the log, its first line to
        // standard error.
        for (const QString& line : text.split(QLatin1Char('\n')))
            StartupLog(line);
        WriteStderrLine(StartupFailureLine(
            exceptionMessage.isEmpty() ? GlobalCEFApp->LastErrorMessage() : exceptionMessage));
    } else {
        QMessageBox::critical(nullptr, QStringLiteral("Lumacap - startup failed"), text);
    }
    DestroyGlobalCEFApp();
    return ecCefInitFailed;
}

// The browsers of a batch: GlobalCEFApp is the first; the others are its
// siblings, each with a profile folder of its own, started on their first
// page and shut down when the batch ends.
class TBatchBrowsers {
public:
    explicit TBatchBrowsers(int count)
    {
        for (int b = 1; b < count; ++b)
            FMore.push_back(GlobalCEFApp->Sibling(QStringLiteral("_%1").arg(b + 1)));
    }
    int Count() const { return static_cast<int>(FMore.size()) + 1; }
    TCefApplication* At(int browser) const
    {
        if (browser <= 0)
            return GlobalCEFApp;
        return browser <= static_cast<int>(FMore.size())
            ? FMore[static_cast<size_t>(browser - 1)].get()
            : nullptr;
    }

private:
    std::vector<std::unique_ptr<TCefApplication>> FMore;
};

TBatchMainServices BatchServices(
    const QStringList& fileAccessFolders, const TBatchBrowsers& browsers)
{
    TBatchMainServices services;
    const TShotRunServices single = ShotRunServices(fileAccessFolders);
    services.Session = single.Session;
    services.WriteStdout = WriteStdout;
    services.WriteStderr = WriteStderrLine;
    services.WriteStderrRaw = [](const QByteArray& bytes) {
        platform::WriteStderrBytes(std::string_view(bytes.constData(), bytes.size()));
    };
    services.Browsers = browsers.Count();
    services.CreateChromium
        = [fileAccessFolders, &browsers](int browser, QObject* owner) -> TChromium* {
        TCefApplication* engine = browsers.At(browser);
        auto* chromium = new TDevToolsChromium(
            [engine]() -> TDevToolsTransport* { return engine ? engine->Transport() : nullptr; },
            owner);
        chromium->SetFileAccessFolders(fileAccessFolders);
        return chromium;
    };
    services.BrowserAlive = [&browsers](int browser) {
        const TCefApplication* engine = browsers.At(browser);
        return engine && engine->BrowserRunning();
    };
    services.StartBrowser = [&browsers](int browser) {
        TCefApplication* engine = browsers.At(browser);
        return engine && engine->RestartBrowser();
    };
    services.BrowserPid = [&browsers](int browser) {
        const TCefApplication* engine = browsers.At(browser);
        return engine ? engine->BrowserPid() : -1;
    };
    return services;
}

// The automated run: no window, no display, only the pages and their
// captures. batch: null for the run of one address.
int RunAutomated(const TShotOptions& options, const TBatchOptions* batch, const TBatchPlan* plan,
    const QStringList& fileAccessFolders, int qtArgc, char** qtArgv)
{
    QCoreApplication app(qtArgc, qtArgv);
    StartupLog(QStringLiteral("[1.5] automated run: no window"));
    std::unique_ptr<TShotRun> run;
    std::function<void()> closeHook;
    if (!batch) {
        run = std::make_unique<TShotRun>(options, ShotRunServices(fileAccessFolders));
        QObject::connect(run.get(), &TShotRun::Closed, [] { QCoreApplication::quit(); });
        closeHook = [&run] { run->Close(); };
        run->Start();
    }
    std::unique_ptr<QSocketNotifier> signalNotifier = EndSignalNotifier([&closeHook] {
        if (closeHook)
            closeHook();
    });

    QString exceptionMessage;
    if (!StartEngine(exceptionMessage))
        return EngineFailed(exceptionMessage, true, signalNotifier);
    if (GlobalCEFApp->ProcessType() != ptBrowser) {
        StartupLog(QStringLiteral("[2] sub-process finished normally, exiting"));
        DestroyGlobalCEFApp();
        return ecSuccess;
    }
    int code = ecSuccess;
    StartupLog(QStringLiteral("[3] Application->Run()"));
    if (batch) {
        // The siblings end before the first browser, each with its own profile.
        TBatchBrowsers browsers(BrowsersForJobs(plan->Jobs));
        code = RunBatchPages(
            options, *batch, *plan, BatchServices(fileAccessFolders, browsers), closeHook);
    } else {
        QMetaObject::invokeMethod(
            run.get(), [&run] { run->ContextInitialized(); }, Qt::QueuedConnection);
        QCoreApplication::exec();
    }
    StartupLog(QStringLiteral("[3] Application->Run() returned"));
    StartupLog(QStringLiteral("[4] DestroyGlobalCEFApp"));
    run.reset();
    DestroyGlobalCEFApp();
    // An automated run cut short by a signal has no result: a script must
    // not read its end as a success.
    if (const int sig = platform::EndingSignal(); sig != 0) {
        code = 128 + sig;
        StartupLog(QStringLiteral("[4] automated run ended by ") + SignalName(sig)
            + QStringLiteral(", exit code ") + QString::number(code));
    }
    StartupLog(QStringLiteral("======== shutdown ========"));
    return code;
}

} // namespace

int RunStartup(int argc, char** argv)
{
    // Chromium runs as its own executable here, so no engine sub-process ever
    // starts this one. A command line that merely contains "--type=" (an
    // address, say) runs as any other, with the log writers silent; a real
    // engine switch ends at the parser with exit code 2.
    // Screenshot replies and slabs of megabytes each go back to the system
    // when done with, instead of piling up in the heap over a tall page.
    platform::ReturnLargeBlocksOnFree(size_t { 1 } << 20);

    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    // The home comes before the first line, which is written into it. The
    // usage needs none; everything else does.
    const QString exeDir = Utf8Path(platform::ExeDir());
    const THomeEnvironment homeEnv = CurrentHomeEnvironment();
    QString homeError;
    const std::optional<THome> home = ChooseHome(exeDir, homeEnv, &homeError);
    UseHome(home ? *home : InstalledHome(homeEnv));
    if (!home && !IsHelpRequest(args) && !IsVersionRequest(args)) {
        WriteStderrLine(homeError);
        return ecCefInitFailed;
    }
    RouteQtMessagesToLog();
    if (!IsSubProcess())
        RotateLogs();
    // Before the first line: the command line itself is one.
    const TProcessSwitches switches = ReadProcessSwitches(args);
    if (switches.LogFullUrls)
        SetLogFullUrls(true);

    StartupLog(QStringLiteral("======== startup ========"));
    StartupLog(QStringLiteral("exe       : ") + Utf8Path(platform::ExePath()));
    // Cookies, header values and the user agent given as arguments stay out of the log.
    QStringList commandLine;
    for (const std::string& arg : platform::CommandLineArguments())
        commandLine << QString::fromLocal8Bit(arg);
    StartupLog(QStringLiteral("cmdline   : ") + MaskShapingArguments(commandLine).join(u' '));
    StartupLog(QStringLiteral("appdir    : ") + AppDir());
    StartupLog(HomeLogLine(CurrentHome()));
    if (LogFullUrls())
        StartupLog(QStringLiteral("[0] query values of addresses are logged whole (%1)")
                       .arg(switches.LogFullUrls ? QStringLiteral("--log-full-urls")
                                                 : QStringLiteral("LUMACAP_LOG_FULL_URLS=1")));

    if (IsHelpRequest(args)) {
        PrintUsage();
        return ecSuccess;
    }
    if (IsVersionRequest(args)) {
        const QByteArray version = VersionText();
        platform::WriteStdoutBytes(std::string_view(version.constData(), version.size()));
        return ecSuccess;
    }

    TShotOptions options;
    TBatchOptions batch;
    if (QString why; !ParseCommandLine(options, batch, args, &why)) {
        // What was wrong, and where to read more: the whole usage would bury the line.
        StartupLog(QStringLiteral("[0] bad command line (") + why + QStringLiteral(") -> exit 2"));
        WriteStderrLine(QStringLiteral("lumacap: ") + why);
        WriteStderrLine(QStringLiteral("Try 'lumacap --help' for more information."));
        return ecBadArguments;
    }
    if (const QString why = OutPathError(options.OutPath); !why.isEmpty()) {
        StartupLog(QStringLiteral("[0] ") + why + QStringLiteral(" -> exit 2"));
        WriteStderrLine(why);
        return ecBadArguments;
    }

    if (options.AutoMode) {
        StartupLog(QStringLiteral("[0] auto mode, url = ") + options.Url);
        StartupLog(QStringLiteral("[0] auto mode, out = ") + options.OutPath);
    } else if (!options.Url.isEmpty()) {
        StartupLog(QStringLiteral("[0] interactive mode, opening ") + options.Url);
    } else {
        StartupLog(QStringLiteral("[0] interactive mode"));
    }

    StartupLog(QStringLiteral("[1] creating TCefApplication"));
    SetEngineLogSinks({ FormLog, StartupLog }); // the engine's lines are the log's own
    GlobalCEFApp = new TCefApplication();
    // In one process the renderer takes other glyph metrics than the browser
    // in its own model, and a renderer crash takes the whole browser with it.
    if (switches.SingleProcess) {
        GlobalCEFApp->SingleProcess = true;
        StartupLog(QStringLiteral("[1] process model : single (--single-process)"));
    } else if (switches.MultiProcess) {
        GlobalCEFApp->SingleProcess = false;
        StartupLog(QStringLiteral("[1] process model : multi (--multi-process)"));
    } else {
        GlobalCEFApp->SingleProcess = false;
        StartupLog(QStringLiteral("[1] process model : multi (default)"));
    }
    for (const QString& dir : switches.FileAccessDirs)
        StartupLog(QStringLiteral("[1] file access   : a file:// page may also read ") + dir
            + QStringLiteral(" (--allow-file-access)"));
    if (switches.NoSandbox) {
        GlobalCEFApp->AddCustomCommandLine(QStringLiteral("no-sandbox"));
        StartupLog(QStringLiteral("[1] sandbox       : disabled (--no-sandbox)"));
    }
    // As root, a web page's browser runs as an unprivileged user with its
    // sandbox (a uid of its own unless a system user is named); the address
    // to start with decides (the window has none yet).
    GlobalCEFApp->BrowserUser = qEnvironmentVariable("LUMACAP_BROWSER_USER");
    if (!options.Url.isEmpty())
        GlobalCEFApp->PageAddress = options.Url;
    // The engine's own files sit beside the executable; what it writes goes
    // to the home.
    GlobalCEFApp->FrameworkDirPath = exeDir;
    GlobalCEFApp->RootCache = CurrentHome().CacheDir + QStringLiteral("cef_userdata");
    GlobalCEFApp->Cache = CurrentHome().CacheDir + QStringLiteral("cef_userdata/cache");
    GlobalCEFApp->LogFile = CurrentHome().LogDir + QStringLiteral("cef_debug.log");
    GlobalCEFApp->LocalesDirPath = exeDir + QStringLiteral("locales");
    GlobalCEFApp->ResourcesDirPath = exeDir;
    // Warnings and errors: at info level the browser also logs every console
    // message of the page, which floods the log and can forge lines in it.
    GlobalCEFApp->LogSeverity = 3;
    GlobalCEFApp->DoNotDeElevate = true;
    StartupLog(QStringLiteral("[1] DoNotDeElevate = true (avoid elevated de-elevate false error)"));
    GlobalCEFApp->EnableGPU = false;
    GlobalCEFApp->AddCustomCommandLine(QStringLiteral("disable-gpu"));
    GlobalCEFApp->AddCustomCommandLine(QStringLiteral("disable-gpu-compositing"));
    GlobalCEFApp->AddCustomCommandLine(QStringLiteral("disable-dev-shm-usage"));
    // The browser hides scrollbars on request only when it next lays the page
    // out at another size, which a viewport-only capture never does. Nobody
    // sees the page of an automated run, so its scrollbars are never drawn.
    if (options.AutoMode) {
        GlobalCEFApp->AddCustomCommandLine(QStringLiteral("hide-scrollbars"));
        StartupLog(QStringLiteral("[1] scrollbars    : hidden (automated run)"));
    }
    // Animated images (GIF, APNG, WebP) keep their first frame: no page
    // script can stop them, and two captures must give the same pixels.
    if (options.AutoMode && options.Shaping.NoAnimations) {
        GlobalCEFApp->AddCustomCommandLine(
            QStringLiteral("blink-settings"), QStringLiteral("imageAnimationPolicy=2"));
        StartupLog(QStringLiteral("[1] images        : first frame only (--no-animations)"));
    }
    GlobalCEFApp->ShowMessageDlg = false;
    GlobalCEFApp->MissingBinariesException = true;
    GlobalCEFApp->LocalesRequired = QStringLiteral("zh-CN,en-US,en-GB");
    StartupLog(QStringLiteral("[1] config done"));

    // Qt sees only the program name: every argument is ours, and a value such
    // as "--out -reverse" must not reach Qt's own option parsing.
    int qtArgc = 1;
    char* qtArgv[] = { argv[0], nullptr };
    if (options.AutoMode && batch.IsBatch()) {
        // Every page's address and file are known, or the run is refused,
        // before the browser starts.
        TBatchPlan plan;
        QString error;
        if (!PrepareBatch(batch, plan, error)) {
            StartupLog(QStringLiteral("[0] batch refused: ") + error);
            WriteStderrLine(QStringLiteral("lumacap: ") + error);
            DestroyGlobalCEFApp();
            return ecBadArguments;
        }
        // Each page in a context of its own: nothing one page stores reaches the next.
        GlobalCEFApp->PrivateContexts = true;
        StartupLog(QStringLiteral("[0] batch: %1 pages (shard %2/%3 of %4), %5 at once on %6 "
                                  "browser(s)")
                       .arg(plan.Pages.size())
                       .arg(plan.ShardIndex)
                       .arg(plan.ShardCount)
                       .arg(plan.ListSize)
                       .arg(plan.Jobs)
                       .arg(BrowsersForJobs(plan.Jobs)));
        return RunAutomated(options, &batch, &plan, switches.FileAccessDirs, qtArgc, qtArgv);
    }
    if (options.AutoMode)
        return RunAutomated(options, nullptr, nullptr, switches.FileAccessDirs, qtArgc, qtArgv);

    StartupLog(QStringLiteral("[1.5] VCL Initialize (before CEF)"));
    if (const QString why = MissingDisplayReason(); !why.isEmpty()) {
        StartupLog(QStringLiteral("[1.5] ") + why + QStringLiteral(" -> exit 1"));
        WriteStderrLine(NoDisplayText(why));
        DestroyGlobalCEFApp();
        return ecCefInitFailed;
    }
    SetOpeningDisplay(true);
    QApplication app(qtArgc, qtArgv);
    SetOpeningDisplay(false);
    // Desktops match the window to lumacap.desktop (its icon, its name) by this.
    QGuiApplication::setDesktopFileName(QStringLiteral("lumacap"));
    // Run ends when the main window accepts its close (the window quits the
    // loop itself, also when the close sequence hid it first), not with
    // whichever window happens to close last.
    QApplication::setQuitOnLastWindowClosed(false);

    StartupLog(QStringLiteral("[1.5] CreateForm(TMainForm)"));
    std::unique_ptr<TMainForm> form(new TMainForm(MainFormServices(switches.FileAccessDirs)));
    StartupLog(QStringLiteral("[1.5] CreateForm returned"));
    if (!MainForm) {
        StartupLog(QStringLiteral("[1.5] FATAL - MainForm is NULL"));
        DestroyGlobalCEFApp();
        return ecCefInitFailed;
    }

    // The handler only writes to a pipe; the window's thread reads it and asks
    // the main window to close, as its close box would, so that the browser is
    // shut down through the normal end of the sequence.
    std::unique_ptr<QSocketNotifier> signalNotifier = EndSignalNotifier([] {
        if (MainForm)
            MainForm->close();
    });
    if (!options.Url.isEmpty())
        MainForm->OpenAtStart(options.Url);

    StartupLog(QStringLiteral("[1.5] MainForm->Show() ..."));
    MainForm->show();
    StartupLog(QStringLiteral("[1.5] MainForm->Show() returned"));

    QString exceptionMessage;
    if (!StartEngine(exceptionMessage))
        return EngineFailed(exceptionMessage, false, signalNotifier);
    if (GlobalCEFApp->ProcessType() != ptBrowser) {
        StartupLog(QStringLiteral("[2] sub-process finished normally, exiting"));
        DestroyGlobalCEFApp();
        return ecSuccess;
    }
    // The window asked for its browser before the engine ran; it asks
    // again as soon as the loop runs.
    QMetaObject::invokeMethod(
        MainForm, [] { MainForm->ContextInitialized(); }, Qt::QueuedConnection);
    StartupLog(QStringLiteral("[3] Application->Run()"));
    QApplication::exec();
    StartupLog(QStringLiteral("[3] Application->Run() returned"));
    StartupLog(QStringLiteral("[4] DestroyGlobalCEFApp"));
    DestroyGlobalCEFApp();
    StartupLog(QStringLiteral("======== shutdown ========"));
    return ecSuccess;
}
