// The startup sequence: every phase leaves its numbered lines in startup.log,
// so a start that goes wrong can be read back from the file alone.
#include "Startup.h"

#include "AboutBox.h"
#include "CefApplication.h"
#include "DevToolsChromium.h"
#include "EngineLog.h"
#include "Homes.h"
#include "Log.h"
#include "MainForm.h"
#include "Platform.h"
#include "QtMessages.h"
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

TMainFormServices MainFormServices()
{
    return {
        .Log = FormLog,
        .LogMemorySnapshot = LogMemorySnapshot,
        .WriteStdout = WriteStdout,
        .Home = CurrentHome(),
        .ExeDir = Utf8Path(platform::ExeDir()),
        .NormalizeUrl = NormalizeUrl,
        .IsValidAddress = IsValidAddress,
        .CreateChromium = [](QObject* owner) -> TChromium* {
            return new TDevToolsChromium(GlobalCEFAppTransport(), owner);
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
    };
}

void WriteStderrLine(const QString& line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toLocal8Bit();
    platform::WriteStderrBytes(std::string_view(bytes.constData(), bytes.size()));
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
    if (!home && !IsHelpRequest(args)) {
        WriteStderrLine(homeError);
        return ecCefInitFailed;
    }
    RouteQtMessagesToLog();
    if (!IsSubProcess())
        RotateLogs();

    StartupLog(QStringLiteral("======== startup ========"));
    StartupLog(QStringLiteral("exe       : ") + Utf8Path(platform::ExePath()));
    StartupLog(QStringLiteral("cmdline   : ") + QString::fromLocal8Bit(platform::RawCommandLine()));
    StartupLog(QStringLiteral("appdir    : ") + AppDir());
    StartupLog(HomeLogLine(CurrentHome()));

    if (IsHelpRequest(args)) {
        PrintUsage();
        return ecSuccess;
    }

    TShotOptions options;
    const TProcessSwitches switches = ReadProcessSwitches(args);
    if (!ParseCommandLine(options, args)) {
        StartupLog(QStringLiteral("[0] bad command line -> usage, exit 2"));
        PrintUsage();
        return ecBadArguments;
    }

    if (options.AutoMode) {
        StartupLog(QStringLiteral("[0] auto mode, url = ") + options.Url);
        StartupLog(QStringLiteral("[0] auto mode, out = ") + options.OutPath);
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
    if (switches.NoSandbox) {
        GlobalCEFApp->AddCustomCommandLine(QStringLiteral("no-sandbox"));
        StartupLog(QStringLiteral("[1] sandbox       : disabled (--no-sandbox)"));
    }
    // As root, a web page's browser runs as an unprivileged user with its
    // sandbox; the address to start with decides (the window has none yet).
    GlobalCEFApp->BrowserUser = qEnvironmentVariableIsSet("LUMACAP_BROWSER_USER")
        ? qEnvironmentVariable("LUMACAP_BROWSER_USER")
        : QStringLiteral("nobody");
    if (options.AutoMode)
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
    GlobalCEFApp->ShowMessageDlg = false;
    GlobalCEFApp->MissingBinariesException = true;
    GlobalCEFApp->LocalesRequired = QStringLiteral("zh-CN,en-US,en-GB");
    StartupLog(QStringLiteral("[1] config done"));

    StartupLog(QStringLiteral("[1.5] VCL Initialize (before CEF)"));
    if (const QString why = MissingDisplayReason(); !options.AutoMode && !why.isEmpty()) {
        StartupLog(QStringLiteral("[1.5] ") + why + QStringLiteral(" -> exit 1"));
        WriteStderrLine(NoDisplayText(why));
        DestroyGlobalCEFApp();
        return ecCefInitFailed;
    }
    // A server, CI job or cron has no display; the automated run needs none.
    if (options.AutoMode && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        StartupLog(QStringLiteral("[1.5] no display: using the offscreen platform"));
    }
    // Qt sees only the program name: every argument is ours, and a value such
    // as "--out -reverse" must not reach Qt's own option parsing.
    int qtArgc = 1;
    char* qtArgv[] = { argv[0], nullptr };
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
    std::unique_ptr<TMainForm> form(new TMainForm(MainFormServices()));
    StartupLog(QStringLiteral("[1.5] CreateForm returned"));
    if (!MainForm) {
        StartupLog(QStringLiteral("[1.5] FATAL - MainForm is NULL"));
        DestroyGlobalCEFApp();
        return ecCefInitFailed;
    }

    // The handler only writes to a pipe; the window's thread reads it and asks
    // the main window to close, as its close box would, so that the browser is
    // shut down through the normal end of the sequence.
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (const int signalFd = platform::InstallEndSignals(); signalFd >= 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(signalFd, QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [] {
            while (const int sig = platform::TakeEndSignal()) {
                StartupLog(QStringLiteral("[3] ") + SignalName(sig)
                    + QStringLiteral(" -> closing the main window"));
                if (MainForm)
                    MainForm->close();
            }
        });
    }

    if (options.AutoMode) {
        MainForm->SetAutoOptions(options);
        StartupLog(QStringLiteral("[1.5] auto options handed to form"));
    }

    StartupLog(QStringLiteral("[1.5] MainForm->Show() ..."));
    MainForm->show();
    StartupLog(QStringLiteral("[1.5] MainForm->Show() returned"));

    if (options.AutoMode) {
        if (switches.HideWindow) {
            StartupLog(QStringLiteral("[1.5] auto mode: hiding the main window (--hide-window)"));
            MainForm->hide();
        } else {
            StartupLog(QStringLiteral(
                "[1.5] auto mode: moving the window off-screen (keeps it visible to CEF)"));
            MainForm->move(-32000, -32000);
        }
    }

    StartupLog(QStringLiteral("[2] StartMainProcess() ..."));
    StartupLog(
        QStringLiteral("[2] process type = ") + ProcessTypeName(GlobalCEFApp->ProcessType()));
    bool started = false;
    QString exceptionMessage;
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

    if (GlobalCEFApp->ProcessType() != ptBrowser) {
        StartupLog(QStringLiteral("[2] sub-process finished normally, exiting"));
        DestroyGlobalCEFApp();
        return ecSuccess;
    }

    if (started) {
        // The window asked for its browser before the engine ran; it asks
        // again as soon as the loop runs.
        QMetaObject::invokeMethod(
            MainForm, [] { MainForm->ContextInitialized(); }, Qt::QueuedConnection);
        StartupLog(QStringLiteral("[3] Application->Run()"));
        QApplication::exec();
        StartupLog(QStringLiteral("[3] Application->Run() returned"));
        StartupLog(QStringLiteral("[4] DestroyGlobalCEFApp"));
        DestroyGlobalCEFApp();
        // An automated run cut short by a signal has no result: a script must
        // not read its end as a success.
        int code = ecSuccess;
        if (const int sig = platform::EndingSignal(); options.AutoMode && sig != 0) {
            code = 128 + sig;
            StartupLog(QStringLiteral("[4] automated run ended by ") + SignalName(sig)
                + QStringLiteral(", exit code ") + QString::number(code));
        }
        StartupLog(QStringLiteral("======== shutdown ========"));
        return code;
    }

    StartupLog(QStringLiteral("[2] FAILED - showing message box"));
    // Nobody can take a close request any more (the failure box): a signal
    // ends the process the ordinary way again.
    signalNotifier.reset();
    platform::RestoreEndSignals();
    // The engine's own account when nothing was thrown: it names the browser
    // it looked for.
    const QString text = StartupFailureText(
        exceptionMessage.isEmpty() ? GlobalCEFApp->LastErrorMessage() : exceptionMessage);
    if (options.AutoMode) {
        // No dialog in the automated run: a modal box would hold a script or
        // a service forever. The text goes to the log instead.
        StartupLog(QString(text).replace(QLatin1Char('\n'), QStringLiteral("\r\n")));
    } else {
        QMessageBox::critical(nullptr, QStringLiteral("Lumacap - startup failed"), text);
    }
    DestroyGlobalCEFApp();
    return ecCefInitFailed;
}
