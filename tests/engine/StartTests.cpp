// How the engine starts and fails to start, and that its browser never
// outlives this process.
#include "BrowserTestSupport.h"

#include "Platform.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <unistd.h>

using namespace enginetest;

namespace {

class EnvBrowser {
public:
    explicit EnvBrowser(const QString& path) { qputenv("LUMACAP_BROWSER", path.toLocal8Bit()); }
    ~EnvBrowser() { qunsetenv("LUMACAP_BROWSER"); }
};

TEST_F(EngineFixture, BrowserCommandLineFollowsTheSettings)
{
    TCefApplication app;
    app.SingleProcess = true;
    app.RootCache = QStringLiteral("/x/cef_userdata");
    app.Cache = QStringLiteral("/x/cef_userdata/cache");
    app.LogFile = QStringLiteral("/x/cef_debug.log");
    app.LogSeverity = 2;
    app.EnableGPU = false;
    app.AddCustomCommandLine(QStringLiteral("disable-gpu"));
    app.AddCustomCommandLine(QStringLiteral("disable-dev-shm-usage"));
    const QStringList args = app.BrowserArguments();
    for (const char* expected :
        { "--headless", "--remote-debugging-pipe", "--no-first-run", "--no-default-browser-check",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--single-process", "--disable-gpu", "--user-data-dir=/x/cef_userdata",
            "--disk-cache-dir=/x/cef_userdata/cache", "--enable-logging",
            "--log-file=/x/cef_debug.log", "--log-level=0", "--disable-dev-shm-usage" })
        EXPECT_TRUE(args.contains(QString::fromLatin1(expected))) << expected;
    EXPECT_EQ(args.count(QStringLiteral("--disable-gpu")), 1);
    EXPECT_EQ(args.contains(QStringLiteral("--no-sandbox")), ::geteuid() == 0);
    for (const QString& a : args)
        EXPECT_FALSE(a.startsWith(QLatin1String("--remote-debugging-port"))) << qPrintable(a);

    app.SingleProcess = false;
    app.LogSeverity = 4;
    EXPECT_FALSE(app.BrowserArguments().contains(QStringLiteral("--single-process")));
    EXPECT_TRUE(app.BrowserArguments().contains(QStringLiteral("--log-level=2")));
    // Contexts of their own: no shared cache folder, which all but one would wait on.
    app.PrivateContexts = true;
    EXPECT_FALSE(
        app.BrowserArguments().contains(QStringLiteral("--disk-cache-dir=/x/cef_userdata/cache")));
    EXPECT_TRUE(app.BrowserArguments().contains(QStringLiteral("--user-data-dir=/x/cef_userdata")));
}

struct StartCase {
    const char* name;
    const char* script; // written as the browser executable; nullptr: no such file
    int timeoutMs;
    TCefApplicationStatus status;
    std::vector<const char*> reasonHas; // texts the reason must contain
};

// A row prints as its name where a test fails.
inline void PrintTo(const StartCase& row, std::ostream* os)
{
    *os << row.name;
}

class EngineStartFailures : public EngineFixture,
                            public ::testing::WithParamInterface<StartCase> { };

TEST_P(EngineStartFailures, ReportStatusAndReason)
{
    const StartCase& c = GetParam();
    const QString exe = FDir.filePath(QStringLiteral("fake-browser"));
    if (c.script) {
        QFile f(exe);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.script);
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    EnvBrowser env(exe);
    GlobalCEFApp = new TCefApplication;
    GlobalCEFApp->LogFile = FDir.filePath(QStringLiteral("cef_debug.log"));
    GlobalCEFApp->AnswerTimeoutMs = c.timeoutMs;
    EXPECT_EQ(GlobalCEFApp->FindBrowserExecutable(), c.script ? exe : QString());
    EXPECT_FALSE(GlobalCEFApp->StartMainProcess());
    EXPECT_EQ(GlobalCEFApp->Status(), c.status);
    for (const char* text : c.reasonHas) {
        EXPECT_TRUE(GlobalCEFApp->LastErrorMessage().contains(QString::fromUtf8(text)))
            << text << " not in: " << qPrintable(GlobalCEFApp->LastErrorMessage());
    }
    EXPECT_FALSE(GlobalCEFApp->GlobalContextInitialized());
    EXPECT_EQ(GlobalCEFApp->BrowserPid(), -1);
}

INSTANTIATE_TEST_SUITE_P(Table, EngineStartFailures,
    ::testing::Values(StartCase { "MissingFile", nullptr, 2000, asErrorMissingFiles,
                          { "LUMACAP_BROWSER", "fake-browser", "does not exist" } },
        StartCase { "ExitsAtOnce", "#!/bin/sh\necho 'no display, giving up' >&2\nexit 3\n", 5000,
            asErrorExecutingProcess, { "exit code 3", "no display, giving up" } },
        StartCase { "CannotExecute", "#!/nonexistent/interpreter\n", 2000, asErrorExecutingProcess,
            { "cannot execute", "fake-browser" } },
        StartCase { "NeverAnswers", "#!/bin/sh\nexec sleep 30\n", 500, asErrorExecutingProcess,
            { "did not answer" } }),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(EngineFixture, BrowserOutputGoesToItsLogNotOurs)
{
    const QString exe = FDir.filePath(QStringLiteral("chatty-browser"));
    QFile f(exe);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\necho 'to stdout'\necho 'to stderr' >&2\nls /proc/self/fd >&2\nexit 1\n");
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EnvBrowser env(exe);
    GlobalCEFApp = new TCefApplication;
    GlobalCEFApp->LogFile = FDir.filePath(QStringLiteral("cef_debug.log"));
    EXPECT_FALSE(GlobalCEFApp->StartMainProcess());
    QFile log(GlobalCEFApp->LogFile);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    EXPECT_TRUE(lines.contains("to stdout"));
    EXPECT_TRUE(lines.contains("to stderr"));
    // Only stdin, stdout, stderr and the two pipe ends reach the browser
    // (the last entry is the listing's own descriptor).
    QList<QByteArray> fds;
    for (const QByteArray& l : lines) {
        bool ok = false;
        l.toInt(&ok);
        if (ok)
            fds << l;
    }
    ASSERT_GE(fds.size(), 5);
    EXPECT_EQ(fds.mid(0, 5), (QList<QByteArray> { "0", "1", "2", "3", "4" }));
    EXPECT_LE(fds.size(), 6);
}

// How the process around the engine ends: killed outright, or through the
// exit path that skips every destructor.
enum class EndOfParent { KilledOutright, ExitProcessNow };

// The other half of the test below: a process of its own that starts the
// engine in the single-process model with a page that never yields, so that
// the browser cannot notice anything by itself, then ends as it is told.
TEST(ChildLifetime, HelperProcess)
{
    if (qEnvironmentVariableIsEmpty("LUMACAP_LIFETIME_HELPER"))
        GTEST_SKIP() << "run by ChildLifetime.BrowserNeverOutlivesItsParent";
    const QString dir = qEnvironmentVariable("LUMACAP_LIFETIME_HELPER");
    GlobalCEFApp = new TCefApplication;
    GlobalCEFApp->RootCache = dir + QStringLiteral("/cef_userdata");
    GlobalCEFApp->LogFile = dir + QStringLiteral("/cef_debug.log");
    GlobalCEFApp->EnableGPU = false;
    ASSERT_TRUE(GlobalCEFApp->StartMainProcess());
    RecordedPage page;
    ASSERT_TRUE(page.Create(QStringLiteral("data:text/html,<script>for(;;){}</script>")));
    PumpFor(500);
    std::printf("READY %d\n", GlobalCEFApp->BrowserPid());
    std::fflush(stdout);
    if (qEnvironmentVariable("LUMACAP_LIFETIME_END") == QLatin1String("exit")) {
        std::fgetc(stdin); // the parent has looked at our processes
        platform::ExitProcessNow(4);
    }
    PumpFor(60000);
}

// Starts this test binary again as the helper test named by filter, with
// env added to its environment, and waits for its "READY"; what it wrote.
QByteArray StartHelper(QProcess& helper, const QProcessEnvironment& extra, const QString& filter)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(extra);
    helper.setProcessEnvironment(env);
    helper.start(
        QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=") + filter });
    QByteArray out;
    if (!helper.waitForStarted())
        return out;
    PumpUntil(
        [&] {
            helper.waitForReadyRead(50);
            out += helper.readAllStandardOutput();
            return out.contains("READY");
        },
        20000);
    return out;
}

class ChildLifetime : public ::testing::TestWithParam<EndOfParent> { };

TEST_P(ChildLifetime, BrowserNeverOutlivesItsParent)
{
    const bool viaExit = GetParam() == EndOfParent::ExitProcessNow;
    QTemporaryDir dir;
    QProcess helper;
    QProcessEnvironment env;
    env.insert(QStringLiteral("LUMACAP_LIFETIME_HELPER"), dir.path());
    env.insert(QStringLiteral("LUMACAP_LIFETIME_END"),
        viaExit ? QStringLiteral("exit") : QStringLiteral("kill"));
    const QByteArray out = StartHelper(helper, env, QStringLiteral("ChildLifetime.HelperProcess"));
    ASSERT_TRUE(out.contains("READY")) << out.constData();
    const std::set<ProcessId> browser = Descendants(static_cast<int>(helper.processId()));
    EXPECT_GE(browser.size(), 3u); // guard, browser, and what the browser started

    if (viaExit)
        helper.write("\n");
    else
        ::kill(static_cast<pid_t>(helper.processId()), SIGKILL);
    ASSERT_TRUE(helper.waitForFinished(5000));
    if (viaExit) {
        EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(helper.exitCode(), 4);
    }
    const bool allGone = PumpUntil(
        [&] {
            for (const ProcessId& p : browser) {
                if (StillRunning(p))
                    return false;
            }
            return true;
        },
        3000);
    for (const ProcessId& p : browser) {
        EXPECT_FALSE(StillRunning(p)) << "pid " << p.Pid << " outlived its parent";
        if (StillRunning(p))
            ::kill(p.Pid, SIGKILL);
    }
    EXPECT_TRUE(allGone);
}

INSTANTIATE_TEST_SUITE_P(Ends, ChildLifetime,
    ::testing::Values(EndOfParent::KilledOutright, EndOfParent::ExitProcessNow),
    [](const auto& row) {
        return std::string(
            row.param == EndOfParent::KilledOutright ? "KilledOutright" : "ExitProcessNow");
    });

// The helper of the test below: two browsers as the unprivileged user, each
// with its private profile, then the exit path that skips every destructor.
TEST(TwoBrowsersAtExit, HelperProcess)
{
    if (qEnvironmentVariableIsEmpty("LUMACAP_TWO_BROWSERS_HELPER"))
        GTEST_SKIP() << "run by TwoBrowsersAtExit.EachBrowsersProfileIsRemoved";
    std::vector<std::unique_ptr<TCefApplication>> apps;
    for (int i = 0; i < 2; ++i) {
        apps.push_back(std::make_unique<TCefApplication>());
        TCefApplication& app = *apps.back();
        app.SingleProcess = false;
        app.EnableGPU = false;
        app.AddCustomCommandLine(QStringLiteral("disable-gpu"));
        app.BrowserUser = QStringLiteral("nobody");
        app.PageAddress = QStringLiteral("http://127.0.0.1/");
        ASSERT_TRUE(app.StartMainProcess()) << app.LastErrorMessage().toStdString();
        ASSERT_TRUE(app.RunsAsBrowserUser());
        std::printf("FOLDER %s\n", qPrintable(app.RunFolder()));
    }
    std::printf("READY\n");
    std::fflush(stdout);
    std::fgetc(stdin); // the parent has looked
    platform::ExitProcessNow(4);
}

// A profile of the run alone needs no graceful close: at the exit, no
// process of either browser can run any more (the guard reaps them once
// the run has gone), and both profiles are gone.
TEST(TwoBrowsersAtExit, EachBrowsersProfileIsRemoved)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "private profiles are made only when lumacap runs as root";
    QProcess helper;
    QProcessEnvironment env;
    env.insert(QStringLiteral("LUMACAP_TWO_BROWSERS_HELPER"), QStringLiteral("1"));
    const QByteArray out
        = StartHelper(helper, env, QStringLiteral("TwoBrowsersAtExit.HelperProcess"));
    ASSERT_TRUE(out.contains("READY")) << out.constData();
    QStringList folders;
    for (const QByteArray& line : out.split('\n')) {
        if (line.startsWith("FOLDER "))
            folders << QString::fromUtf8(line.mid(7));
    }
    ASSERT_EQ(folders.size(), 2);
    for (const QString& f : folders)
        EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
    // Below the helper: the two guards, and below each its browser's processes.
    const std::set<ProcessId> all = Descendants(static_cast<int>(helper.processId()));
    std::set<ProcessId> browsers;
    for (const ProcessId& p : all)
        browsers.merge(Descendants(p.Pid));
    EXPECT_GE(browsers.size(), 2u);
    EXPECT_EQ(all.size() - browsers.size(), 2u);
    helper.write("\n");
    ASSERT_TRUE(helper.waitForFinished(10000));
    EXPECT_EQ(helper.exitCode(), 4);
    for (const ProcessId& p : browsers)
        EXPECT_FALSE(MayStillRun(p)) << "pid " << p.Pid << " runs on after the exit";
    for (const QString& f : folders)
        EXPECT_FALSE(QFileInfo::exists(f)) << f.toStdString() << " outlived the run";
    // The guards end once they have reaped the rest.
    EXPECT_TRUE(
        PumpUntil([&] { return std::none_of(all.begin(), all.end(), StillRunning); }, 3000));
}

} // namespace
