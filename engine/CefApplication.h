// The browser engine: settings, the start of the browser child process and
// its DevTools pipe, and its shutdown.
#pragma once

#include "DevToolsTransport.h"
#include "Users.h"

#include <QString>
#include <QStringList>
#include <memory>

class TDevToolsConnection; // engine-internal: the pipe and its reader thread

enum TCefApplicationStatus {
    asLoading = 0,
    asLoaded = 1,
    asInitialized = 2,
    asShuttingDown = 3,
    asUnloaded = 4,
    asErrorMissingFiles = 5,
    asErrorDLLVersion = 6,
    asErrorWindowsVersion = 7,
    asErrorLoadingLibrary = 8,
    asErrorInitializingLibrary = 9,
    asErrorExecutingProcess = 10,
};

enum TCefProcessType {
    ptBrowser = 0,
    ptRenderer = 1,
    ptZygote = 2,
    ptGPU = 3,
    ptUtility = 4,
    ptBroker = 5,
    ptCrashpad = 6,
    ptOther = 7,
};

class TCefApplication {
public:
    TCefApplication();
    ~TCefApplication();

    // Settings, applied to the browser's command line at StartMainProcess.
    bool SingleProcess = true;
    QString FrameworkDirPath; // lumacap's folder, with '/': a browser beside it is found here
                              // before PATH (empty: not looked for)
    QString RootCache; // --user-data-dir
    QString Cache; // --disk-cache-dir (not with PrivateContexts)
    // Pages get browser contexts of their own (TChromium::SetPrivateContext).
    // The browser then gets no --disk-cache-dir: it would give that one folder
    // to every context, and the loads of all but the first would wait on it
    // for ever; each context keeps its cache in memory instead.
    bool PrivateContexts = false;
    QString LogFile; // the browser's own log
    QString LocalesDirPath; // kept; the browser finds its own resources
    QString ResourcesDirPath; // kept; the browser finds its own resources
    int LogSeverity = 0; // 0 default, 1 verbose, 2 info, 3 warning, 4 error, 5 fatal
    bool IgnoreCertificateErrors = false;
    bool DoNotDeElevate = false;
    bool EnableGPU = true;
    bool ShowMessageDlg = true;
    bool MissingBinariesException = false;
    QString LocalesRequired;
    int AnswerTimeoutMs = 20000; // how long StartMainProcess waits for the browser's first answer
    // As root, the browser of a web address runs as an unprivileged user,
    // with its sandbox and a private profile for the run: a uid of its own,
    // allocated for the run and shared with no other process, or the system
    // user named here (one made for the purpose; "root" keeps root's way).
    QString BrowserUser;
    // The address the browser is started for: it decides the user.
    QString PageAddress;
    void AddCustomCommandLine(const QString& switchName, const QString& value = QString());

    // Another engine, not started, with these settings and a profile folder
    // of its own (RootCache and Cache with suffix added): a second browser
    // beside this one, with its own guard (and, as root, its own uid).
    std::unique_ptr<TCefApplication> Sibling(const QString& suffix) const;

    // The full argument list the browser is started with (without the executable).
    QStringList BrowserArguments() const;
    // The browser executable that StartMainProcess would run; empty when none is found.
    QString FindBrowserExecutable() const;

    // Starts the browser with the DevTools pipe and returns true once it has
    // answered on the pipe.
    // Stops what is left of an ended browser and starts a new one on a new pipe.
    bool RestartBrowser();
    // False when url needs the browser of the other user (file:// as root,
    // a web address as BrowserUser): RestartBrowserFor(url) starts that one.
    bool FitsAddress(const QString& url) const;
    bool RestartBrowserFor(const QString& url);
    bool StartMainProcess();
    TCefApplicationStatus Status() const { return FStatus; }
    TCefProcessType ProcessType() const { return ptBrowser; }
    QString LastErrorMessage() const { return FLastError; }
    bool GlobalContextInitialized() const { return FStatus == asInitialized; }

    // Closes the browser and reaps it.
    void Shutdown();

    // The live connection (engine-internal; null before the start and after shutdown).
    TDevToolsConnection* Connection() const { return FConnection.get(); }
    // The connection once the engine has started; null before and after.
    TDevToolsTransport* Transport() const;
    // The browser still runs and its pipe is open.
    bool BrowserRunning() const;
    // The process that stands for the browser (its guard) while it runs; -1 otherwise.
    int BrowserPid() const { return FBrowserPid; }
    // From the start of the browser to its first answer, and what it called itself.
    qint64 StartTimeMs() const { return FStartMs; }
    QString BrowserProduct() const { return FProduct; }
    // The browser runs as BrowserUser, in the private profile folder named here.
    bool RunsAsBrowserUser() const { return !FRunFolder.isEmpty(); }
    QString RunFolder() const { return FRunFolder; }
    // The uid of its own the browser runs as; 0 when it has none.
    uint32_t TransientUid() const { return FTransient.lockFd >= 0 ? FTransient.ids.uid : 0; }

private:
    enum class TLaunch { Started, NotAsUser, Failed }; // NotAsUser: the system refused the switch
    QString FindBrowser(QString* why) const;
    QStringList Arguments(bool asBrowserUser) const;
    // Why the browser for address keeps root's rights; empty when it runs as BrowserUser.
    QString KeepRootReason(const QString& address) const;
    TLaunch Launch(const QString& exe, bool asBrowserUser, QString* reason);
    bool Fail(TCefApplicationStatus status, const QString& reason);
    void StopBrowser(bool askFirst); // askFirst: Browser.close before the kill

    QStringList FCustomSwitches;
    QString FRunFolder; // the private profile of a browser that runs as BrowserUser
    platform::TransientUser FTransient; // the uid of its own, while it is held
    QString FSwitchRefused; // why this system does not let the browser run as BrowserUser
    int FBrowserPid = -1;
    int FExitHook = 0; // ends this browser if the process ends first
    qint64 FStartMs = 0;
    QString FProduct;
    TCefApplicationStatus FStatus = asLoading;
    QString FLastError;
    std::unique_ptr<TDevToolsConnection> FConnection;
};

extern TCefApplication* GlobalCEFApp;
// The transport of whatever GlobalCEFApp is when asked.
TDevToolsTransportSource GlobalCEFAppTransport();
// Shuts the engine down and frees GlobalCEFApp.
void DestroyGlobalCEFApp();
