#include "CefApplication.h"

#include "DevToolsConnection.h"
#include "EngineLog.h"
#include "Platform.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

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

void TCefApplication::AddCustomCommandLine(const QString& switchName, const QString& value)
{
    FCustomSwitches << (value.isEmpty() ? switchName : switchName + QLatin1Char('=') + value);
}

QStringList TCefApplication::BrowserArguments() const
{
    QStringList args { QStringLiteral("--headless"), QStringLiteral("--remote-debugging-pipe"),
        QStringLiteral("--no-first-run"), QStringLiteral("--no-default-browser-check"),
        QStringLiteral("--disable-background-networking"),
        QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync") };
    if (SingleProcess)
        args << QStringLiteral("--single-process");
    if (!EnableGPU)
        args << QStringLiteral("--disable-gpu");
    if (!RootCache.isEmpty())
        args << QStringLiteral("--user-data-dir=") + RootCache;
    if (!Cache.isEmpty())
        args << QStringLiteral("--disk-cache-dir=") + Cache;
    if (!LogFile.isEmpty()) {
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
    if (platform::IsRoot() && !args.contains(QStringLiteral("--no-sandbox")))
        args << QStringLiteral("--no-sandbox");
    return args;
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

    const QStringList args = BrowserArguments();
    if (platform::IsRoot() && !FCustomSwitches.contains(QStringLiteral("no-sandbox")))
        EngineStartupLog(QStringLiteral("[2] running as root: adding --no-sandbox"));

    std::vector<std::string> argv { exe.toStdString() };
    for (const QString& a : args)
        argv.push_back(a.toStdString());
    QElapsedTimer clock;
    clock.start();
    std::string error;
    const auto child = platform::SpawnWithPipes(argv, LogFile.toStdString(), &error);
    if (!child)
        return Fail(asErrorExecutingProcess, QString::fromStdString(error));
    FBrowserPid = child->pid;
    // However the process ends from here on, the browser ends with it.
    const int pid = child->pid;
    platform::SetBeforeExitHook([pid] { platform::KillChild(pid, 300); });
    EngineLog(QStringLiteral("StartMainProcess: browser [%1] started, pid=%2, args=[%3]")
                  .arg(exe)
                  .arg(pid)
                  .arg(args.join(QLatin1Char(' '))));

    FConnection = std::make_unique<TDevToolsConnection>(child->writeFd, child->readFd);
    const TCefValue reply
        = FConnection->SendAndWait("Browser.getVersion", "{}", {}, AnswerTimeoutMs);
    const TCefValue version = reply.GetValue("result");
    if (!version.IsDictionary()) {
        QString reason;
        // A browser that ended at once may be gone before our first write:
        // that write fails before the reader has seen the pipe close.
        if (FConnection->IsClosed() || FConnection->WriteBroken()) {
            // Give the process a moment to be reaped, so that its end can be told
            // (on a loaded machine the guard can take a while to follow it).
            for (int i = 0; i < 500 && platform::ChildAlive(pid); ++i)
                QThread::msleep(10);
            const std::string end = platform::ChildEndText(pid);
            reason
                = QStringLiteral("the browser %1 ended before answering on the DevTools pipe (%2)")
                      .arg(exe,
                          end.empty() ? QStringLiteral("pipe closed")
                                      : QString::fromStdString(end));
        } else if (reply.IsValid()) {
            reason = QStringLiteral("the browser %1 refused Browser.getVersion: %2")
                         .arg(exe, QString::fromStdString(reply.GetValue("error").ToJson()));
        } else {
            reason
                = QStringLiteral("the browser %1 did not answer on the DevTools pipe within %2 s")
                      .arg(exe)
                      .arg(AnswerTimeoutMs / 1000.0);
        }
        const QString last = LastLogLine(LogFile);
        if (!last.isEmpty())
            reason += QStringLiteral("; last line of %1: %2").arg(LogFile, last);
        StopBrowser(reply.IsValid()); // one that never answered will not close politely either
        return Fail(asErrorExecutingProcess, reason);
    }

    FStartMs = clock.elapsed();
    FProduct = version.GetValue("product").GetString();
    FStatus = asInitialized;
    EngineLog(QStringLiteral("StartMainProcess: browser answered after %1 ms [%2]")
                  .arg(FStartMs)
                  .arg(FProduct));
    return true;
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
        platform::SetBeforeExitHook({});
        FBrowserPid = -1;
    }
    FConnection.reset();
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
