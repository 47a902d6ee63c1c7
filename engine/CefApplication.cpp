#include "CefApplication.h"

#include "BrowserUser.h"
#include "DevToolsConnection.h"
#include "EngineLog.h"
#include "Platform.h"
#include "Users.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QThread>
#include <optional>

TCefApplication* GlobalCEFApp = nullptr;

namespace {

constexpr int kCloseWaitMs = 2000;

// The last non-empty line of the browser's log, to say why it would not start.
QString LastLogLine(const QString& path)
{
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return QString();
    const qint64 size = f.size();
    f.seek(std::max<qint64>(0, size - 4096));
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QByteArray line = it->trimmed();
        if (!line.isEmpty())
            return QString::fromUtf8(line);
    }
    return QString();
}

} // namespace

TCefApplication::TCefApplication() = default;

TCefApplication::~TCefApplication()
{
    Shutdown();
}

std::unique_ptr<TCefApplication> TCefApplication::Sibling(const QString& suffix) const
{
    auto other = std::make_unique<TCefApplication>();
    other->SingleProcess = SingleProcess;
    other->FrameworkDirPath = FrameworkDirPath;
    other->RootCache = RootCache.isEmpty() ? QString() : RootCache + suffix;
    other->Cache = Cache.isEmpty() ? QString() : Cache + suffix;
    other->PrivateContexts = PrivateContexts;
    other->LogFile = LogFile;
    other->LocalesDirPath = LocalesDirPath;
    other->ResourcesDirPath = ResourcesDirPath;
    other->LogSeverity = LogSeverity;
    other->IgnoreCertificateErrors = IgnoreCertificateErrors;
    other->DoNotDeElevate = DoNotDeElevate;
    other->EnableGPU = EnableGPU;
    other->ShowMessageDlg = ShowMessageDlg;
    other->MissingBinariesException = MissingBinariesException;
    other->LocalesRequired = LocalesRequired;
    other->AnswerTimeoutMs = AnswerTimeoutMs;
    other->BrowserUser = BrowserUser;
    other->PageAddress = PageAddress;
    other->FCustomSwitches = FCustomSwitches;
    // A switch of user this system refused is refused to the sibling too.
    other->FSwitchRefused = FSwitchRefused;
    return other;
}

void TCefApplication::AddCustomCommandLine(const QString& switchName, const QString& value)
{
    FCustomSwitches << (value.isEmpty() ? switchName : switchName + QLatin1Char('=') + value);
}

QStringList TCefApplication::BrowserArguments() const
{
    return Arguments(RunsAsBrowserUser());
}

QStringList TCefApplication::Arguments(bool asBrowserUser) const
{
    QStringList args { QStringLiteral("--headless"), QStringLiteral("--remote-debugging-pipe"),
        QStringLiteral("--no-first-run"), QStringLiteral("--no-default-browser-check"),
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync") };
    if (SingleProcess)
        args << QStringLiteral("--single-process");
    if (!EnableGPU)
        args << QStringLiteral("--disable-gpu");
    if (asBrowserUser) {
        // Root's profile stays root's: this browser gets one of its own for the run.
        args << QStringLiteral("--user-data-dir=") + FRunFolder;
        if (!PrivateContexts)
            args << QStringLiteral("--disk-cache-dir=") + FRunFolder + QStringLiteral("/cache");
    } else {
        if (!RootCache.isEmpty())
            args << QStringLiteral("--user-data-dir=") + RootCache;
        if (!Cache.isEmpty() && !PrivateContexts)
            args << QStringLiteral("--disk-cache-dir=") + Cache;
    }
    if (!LogFile.isEmpty()) {
        // Another user could not open our log: it writes to the stderr it
        // inherits, which is that log already open.
        if (asBrowserUser)
            args << QStringLiteral("--enable-logging=stderr");
        else
            args << QStringLiteral("--enable-logging") << QStringLiteral("--log-file=") + LogFile;
        // The engine's scale (1 verbose, 2 info .. 5 fatal) onto the browser's (0 info .. 3 fatal).
        if (LogSeverity == 1)
            args << QStringLiteral("--log-level=0") << QStringLiteral("--v=1");
        else if (LogSeverity >= 2 && LogSeverity <= 5)
            args << QStringLiteral("--log-level=%1").arg(LogSeverity - 2);
    }
    if (IgnoreCertificateErrors)
        args << QStringLiteral("--ignore-certificate-errors");
    for (const QString& s : FCustomSwitches) {
        const QString arg = QStringLiteral("--") + s;
        if (!args.contains(arg))
            args << arg;
    }
    // Chromium refuses to run as root inside its sandbox.
    if (platform::IsRoot() && !asBrowserUser && !args.contains(QStringLiteral("--no-sandbox")))
        args << QStringLiteral("--no-sandbox");
    return args;
}

QString TCefApplication::KeepRootReason(const QString& address) const
{
    TBrowserUserFacts facts;
    facts.Root = platform::IsRoot();
    facts.Address = address;
    facts.NoSandboxAsked = FCustomSwitches.contains(QStringLiteral("no-sandbox"));
    facts.User = BrowserUser;
    if (facts.Root && !BrowserUser.isEmpty()) {
        const auto ids = platform::LookUpUser(BrowserUser.toStdString());
        facts.UserFound = ids.has_value();
        facts.UserIsRoot = ids && ids->uid == 0;
    }
    const TBrowserUserChoice choice = ChooseBrowserUser(facts);
    if (choice.Unprivileged && !FSwitchRefused.isEmpty())
        return FSwitchRefused;
    return choice.Reason;
}

bool TCefApplication::FitsAddress(const QString& url) const
{
    if (!platform::IsRoot())
        return true;
    return KeepRootReason(url).isEmpty() == RunsAsBrowserUser();
}

bool TCefApplication::RestartBrowserFor(const QString& url)
{
    PageAddress = url;
    return RestartBrowser();
}

QString TCefApplication::FindBrowser(QString* why) const
{
    const QString chosen = qEnvironmentVariable("LUMACAP_BROWSER");
    if (!chosen.isEmpty()) {
        // Named on purpose: nothing else may stand in for it.
        if (platform::IsExecutableFile(chosen.toStdString()))
            return chosen;
        if (why) {
            *why = QStringLiteral("LUMACAP_BROWSER names %1, which %2")
                       .arg(chosen,
                           QFileInfo::exists(chosen) ? QStringLiteral("is not an executable file")
                                                     : QStringLiteral("does not exist"));
        }
        return QString();
    }
    for (const char* name : { "chromium-headless-shell", "headless_shell", "chromium" }) {
        if (FrameworkDirPath.isEmpty())
            break;
        const QString candidate = FrameworkDirPath + QLatin1String(name);
        if (platform::IsExecutableFile(candidate.toStdString()))
            return candidate;
    }
    for (const char* name : { "chromium-headless-shell", "chromium" }) {
        const std::string found = platform::FindOnPath(name);
        if (!found.empty())
            return QString::fromStdString(found);
    }
    if (why) {
        *why = QStringLiteral("no browser found: install chromium-headless-shell (or chromium), "
                              "put it beside lumacap, or name it in LUMACAP_BROWSER");
    }
    return QString();
}

QString TCefApplication::FindBrowserExecutable() const
{
    return FindBrowser(nullptr);
}

bool TCefApplication::Fail(TCefApplicationStatus status, const QString& reason)
{
    FStatus = status;
    FLastError = reason;
    EngineLog(QStringLiteral("StartMainProcess: %1").arg(reason));
    return false;
}

bool TCefApplication::StartMainProcess()
{
    if (FConnection)
        return FStatus == asInitialized;
    FLastError.clear();
    FStatus = asLoading;

    QString why;
    const QString exe = FindBrowser(&why);
    if (exe.isEmpty())
        return Fail(asErrorMissingFiles, why);
    FStatus = asLoaded;

    QString reason;
    if (platform::IsRoot()) {
        QString keepRoot = KeepRootReason(PageAddress);
        if (keepRoot.isEmpty()) {
            const TLaunch launched = Launch(exe, true, &reason);
            if (launched == TLaunch::Started)
                return true;
            if (launched == TLaunch::Failed)
                return Fail(asErrorExecutingProcess, reason);
            // This system will not run it so: the rest of the run keeps root's way.
            FSwitchRefused = QStringLiteral("as %1: %2")
                                 .arg(BrowserUser.isEmpty() ? QStringLiteral("a user of its own")
                                                            : BrowserUser,
                                     reason);
            keepRoot = FSwitchRefused;
        }
        EngineStartupLog(
            QStringLiteral("[2] running as root: browser as root with --no-sandbox (%1)")
                .arg(keepRoot));
    }
    if (Launch(exe, false, &reason) != TLaunch::Started)
        return Fail(asErrorExecutingProcess, reason);
    return true;
}

TCefApplication::TLaunch TCefApplication::Launch(
    const QString& exe, bool asBrowserUser, QString* reason)
{
    std::optional<platform::ChildIdentity> identity;
    if (asBrowserUser) {
        std::optional<platform::UserIds> ids;
        QString who = BrowserUser;
        std::string error;
        if (BrowserUser.isEmpty()) {
            // A uid no other process has: nothing else on the machine can
            // read its environment, attach to it or open its profile.
            if (const auto transient = platform::AllocateTransientUser(&error)) {
                FTransient = *transient;
                ids = transient->ids;
                who = QStringLiteral("lumacap-%1").arg(ids->uid);
            } else {
                *reason
                    = QStringLiteral("no uid of its own: %1").arg(QString::fromStdString(error));
                return TLaunch::NotAsUser;
            }
        } else {
            ids = platform::LookUpUser(BrowserUser.toStdString());
        }
        const std::string folder = ids ? platform::MakeRunFolder(*ids, &error) : std::string();
        if (folder.empty()) {
            *reason = ids
                ? QStringLiteral("no private profile: %1").arg(QString::fromStdString(error))
                : QStringLiteral("no user '%1' on this system").arg(BrowserUser);
            platform::ReleaseTransientUser(FTransient);
            return TLaunch::NotAsUser;
        }
        FRunFolder = QString::fromStdString(folder);
        identity.emplace();
        identity->uid = ids->uid;
        identity->gid = ids->gid;
        identity->workDir = folder;
        identity->environment = BrowserUserEnvironment(
            QProcessEnvironment::systemEnvironment().toStringList(), folder, who);
        // In one process the renderer runs inside the browser: no sandbox of its own.
        EngineStartupLog(
            QStringLiteral("[2] running as root: browser as %1 (uid %2, gid %3), "
                           "sandbox %4, profile %5")
                .arg(BrowserUser.isEmpty() ? QStringLiteral("a user of its own") : BrowserUser)
                .arg(ids->uid)
                .arg(ids->gid)
                .arg(SingleProcess ? QStringLiteral("off (single process)") : QStringLiteral("on"))
                .arg(FRunFolder));
    }
    // A failure before the first answer leaves no browser and no profile behind.
    auto failed = [&](TLaunch kind, const QString& why) {
        *reason = why;
        StopBrowser(false);
        return kind;
    };

    const QStringList args = Arguments(asBrowserUser);
    std::vector<std::string> argv { exe.toStdString() };
    for (const QString& a : args)
        argv.push_back(a.toStdString());
    QElapsedTimer clock;
    clock.start();
    std::string error;
    const auto child = platform::SpawnWithPipes(
        argv, LogFile.toStdString(), &error, identity ? &*identity : nullptr);
    if (!child) {
        return failed(
            asBrowserUser ? TLaunch::NotAsUser : TLaunch::Failed, QString::fromStdString(error));
    }
    FBrowserPid = child->pid;
    // However the process ends from here on, the browser ends with it, and
    // its private profile too.
    const int pid = child->pid;
    const std::string folder = FRunFolder.toStdString();
    FExitHook = platform::AddBeforeExitHook([pid, folder] {
        // A profile of this run alone goes with the browser: nothing in it
        // is worth a graceful close, nor the wait while the system frees the
        // memory of processes that can no longer run. A profile that is kept
        // gets the browser's own shutdown.
        if (folder.empty() || !platform::EndChildAtOnce(pid, 1000))
            platform::KillChild(pid, 300);
        if (!folder.empty())
            platform::RemoveTree(folder);
    });
    EngineLog(QStringLiteral("StartMainProcess: browser [%1] started, pid=%2, args=[%3]")
                  .arg(exe)
                  .arg(pid)
                  .arg(args.join(QLatin1Char(' '))));

    static bool staleRemoved = false;
    if (asBrowserUser && !staleRemoved) {
        // Folders of runs that were killed before they could remove theirs,
        // while the browser starts.
        staleRemoved = true;
        if (const int n = platform::RemoveStaleRunFolders(); n > 0)
            EngineLog(QStringLiteral("StartMainProcess: removed %1 private profile(s) left "
                                     "by ended runs")
                          .arg(n));
    }

    FConnection = std::make_unique<TDevToolsConnection>(child->writeFd, child->readFd);
    const TCefValue reply
        = FConnection->SendAndWait("Browser.getVersion", "{}", {}, AnswerTimeoutMs);
    const TCefValue version = reply.GetValue("result");
    if (!version.IsDictionary()) {
        QString why;
        TLaunch kind = TLaunch::Failed;
        // A browser that ended at once may be gone before our first write:
        // that write fails before the reader has seen the pipe close.
        if (FConnection->IsClosed() || FConnection->WriteBroken()) {
            // Give the process a moment to be reaped, so that its end can be told
            // (on a loaded machine the guard can take a while to follow it).
            for (int i = 0; i < 500 && platform::ChildAlive(pid); ++i)
                QThread::msleep(10);
            const std::string end = platform::ChildEndText(pid);
            why = QStringLiteral("the browser %1 ended before answering on the DevTools pipe (%2)")
                      .arg(exe,
                          end.empty() ? QStringLiteral("pipe closed")
                                      : QString::fromStdString(end));
            // As another user, that is most often a sandbox the system will not give it.
            if (asBrowserUser)
                kind = TLaunch::NotAsUser;
        } else if (reply.IsValid()) {
            why = QStringLiteral("the browser %1 refused Browser.getVersion: %2")
                      .arg(exe, QString::fromStdString(reply.GetValue("error").ToJson()));
        } else {
            why = QStringLiteral("the browser %1 did not answer on the DevTools pipe within %2 s")
                      .arg(exe)
                      .arg(AnswerTimeoutMs / 1000.0);
        }
        const QString last = LastLogLine(LogFile);
        if (!last.isEmpty())
            why += QStringLiteral("; last line of %1: %2").arg(LogFile, last);
        *reason = why;
        StopBrowser(reply.IsValid()); // one that never answered will not close politely either
        return kind;
    }

    FStartMs = clock.elapsed();
    FProduct = version.GetValue("product").GetString();
    FStatus = asInitialized;
    EngineLog(QStringLiteral("StartMainProcess: browser answered after %1 ms [%2]")
                  .arg(FStartMs)
                  .arg(FProduct));
    return TLaunch::Started;
}

TDevToolsTransport* TCefApplication::Transport() const
{
    return GlobalContextInitialized() ? FConnection.get() : nullptr;
}

bool TCefApplication::BrowserRunning() const
{
    return FConnection && !FConnection->IsClosed() && FBrowserPid > 0
        && platform::ChildAlive(FBrowserPid);
}

bool TCefApplication::RestartBrowser()
{
    StopBrowser(false);
    return StartMainProcess();
}

void TCefApplication::StopBrowser(bool askFirst)
{
    if (FBrowserPid > 0) {
        if (askFirst && FConnection && !FConnection->IsClosed()) {
            // A browser asked to close flushes its profile; one that does
            // not go in time is ended with its whole group.
            FConnection->Send("Browser.close", "{}");
            QElapsedTimer t;
            t.start();
            while (platform::ChildAlive(FBrowserPid) && t.elapsed() < kCloseWaitMs)
                QThread::msleep(10);
        }
        platform::KillChild(FBrowserPid, 300);
        platform::RemoveBeforeExitHook(FExitHook);
        FExitHook = 0;
        FBrowserPid = -1;
    }
    FConnection.reset();
    // Only once its whole process group has gone: nothing writes in it any more.
    if (!FRunFolder.isEmpty()) {
        if (!platform::RemoveTree(FRunFolder.toStdString()))
            EngineLog(QStringLiteral("StopBrowser: could not remove %1").arg(FRunFolder));
        FRunFolder.clear();
    }
    // Nothing runs or is kept under the uid of its own any more: another run may have it.
    platform::ReleaseTransientUser(FTransient);
}

void TCefApplication::Shutdown()
{
    if (!FConnection && FBrowserPid <= 0)
        return;
    const bool wasUp = FStatus == asInitialized;
    if (wasUp)
        FStatus = asShuttingDown;
    StopBrowser(true);
    if (wasUp)
        FStatus = asUnloaded;
}

TDevToolsTransportSource GlobalCEFAppTransport()
{
    return [] { return GlobalCEFApp ? GlobalCEFApp->Transport() : nullptr; };
}

void DestroyGlobalCEFApp()
{
    delete GlobalCEFApp;
    GlobalCEFApp = nullptr;
}
