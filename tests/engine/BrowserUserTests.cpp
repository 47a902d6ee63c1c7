// Who the browser runs as when lumacap is root: the choice itself, and the
// real browser started as the unprivileged user, switched back for a file://
// address, and falling back to root's way where the system will not have it.
#include "BrowserTestSupport.h"
#include "BrowserUser.h"
#include "EngineLog.h"
#include "ProcStatus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

using namespace enginetest;

namespace {

TEST(BrowserUser, TheAddressTheSwitchesAndTheUserDecide)
{
    struct Row {
        const char* name;
        bool root;
        const char* address;
        bool noSandbox;
        const char* user;
        bool found;
        bool userIsRoot;
        bool unprivileged;
        const char* reason;
    } rows[] = {
        { "not root", false, "http://a.test/", false, "nobody", true, false, false, "" },
        { "not root, file", false, "file:///etc/passwd", false, "nobody", true, false, false, "" },
        { "web page", true, "https://a.test/", false, "nobody", true, false, true, "" },
        { "no page yet (the window)", true, "", false, "nobody", true, false, true, "" },
        { "about:blank", true, "about:blank", false, "nobody", true, false, true, "" },
        { "file", true, "file:///root/page.html", false, "nobody", true, false, false,
            "file:// address: root may read the file on purpose" },
        { "file in capitals", true, "FILE:///root/page.html", false, "nobody", true, false, false,
            "file:// address: root may read the file on purpose" },
        { "--no-sandbox", true, "http://a.test/", true, "nobody", true, false, false,
            "--no-sandbox given" },
        { "file and --no-sandbox", true, "file:///x", true, "nobody", true, false, false,
            "file:// address: root may read the file on purpose" },
        { "a user of its own", true, "http://a.test/", false, "", false, false, true, "" },
        { "user missing", true, "http://a.test/", false, "ghost", false, false, false,
            "no user 'ghost' on this system" },
        { "user is root", true, "http://a.test/", false, "root", true, true, false,
            "user 'root' is root" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TBrowserUserFacts facts;
        facts.Root = row.root;
        facts.Address = QString::fromLatin1(row.address);
        facts.NoSandboxAsked = row.noSandbox;
        facts.User = QString::fromLatin1(row.user);
        facts.UserFound = row.found;
        facts.UserIsRoot = row.userIsRoot;
        const TBrowserUserChoice choice = ChooseBrowserUser(facts);
        EXPECT_EQ(choice.Unprivileged, row.unprivileged);
        EXPECT_EQ(choice.Reason.toStdString(), row.reason);
    }
}

// Built from an allow-list: nothing of root's reaches the browser but the
// path, the locale, the time zone and the display.
TEST(BrowserUser, TheEnvironmentIsTheAllowListAndTheRunsOwnFolders)
{
    const QStringList ours { "PATH=/usr/bin:/bin", "HOME=/root", "LANG=C.UTF-8", "LANGUAGE=de:en",
        "LC_ALL=de_DE.UTF-8", "LC_TIME=C", "TZ=Europe/Berlin", "DISPLAY=:0",
        "WAYLAND_DISPLAY=wayland-0", "XDG_RUNTIME_DIR=/run/user/0", "XDG_CONFIG_HOME=/root/.config",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus", "XAUTHORITY=/root/.Xauthority",
        "TMPDIR=/root/tmp", "USER=root", "HOMEPAGE=gone", "API_TOKEN=s3cret",
        "LD_PRELOAD=/root/x.so", "SSH_AUTH_SOCK=/tmp/ssh-x/agent", "PATHOLOGY=gone",
        "LUMACAP_BROWSER=/root/b" };
    const std::vector<std::string> env
        = BrowserUserEnvironment(ours, "/tmp/run", "lumacap-1887436800");
    const std::vector<std::string> expected { "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
        "LANGUAGE=de:en", "LC_ALL=de_DE.UTF-8", "LC_TIME=C", "TZ=Europe/Berlin", "DISPLAY=:0",
        "WAYLAND_DISPLAY=wayland-0", "HOME=/tmp/run", "USER=lumacap-1887436800",
        "LOGNAME=lumacap-1887436800", "TMPDIR=/tmp/run", "XDG_CONFIG_HOME=/tmp/run/.config",
        "XDG_CACHE_HOME=/tmp/run/.cache", "XDG_DATA_HOME=/tmp/run/.local/share",
        "XDG_STATE_HOME=/tmp/run/.local/state" };
    EXPECT_EQ(env, expected);
}

// Run folders this test process made and left behind.
QStringList OurRunFolders()
{
    return QDir(QStringLiteral("/tmp"))
        .entryList({ QStringLiteral("lumacap-browser-%1-*").arg(::getpid()) }, QDir::Dirs);
}

class BrowserAsUser : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "the browser changes user only when lumacap runs as root";
        SetEngineLogSinks(
            { [this](const QString& l) { lines << l; }, [this](const QString& l) { lines << l; } });
        app.SingleProcess = false;
        app.RootCache = FDir.filePath(QStringLiteral("cef_userdata"));
        app.Cache = FDir.filePath(QStringLiteral("cef_userdata/cache"));
        app.LogFile = FDir.filePath(QStringLiteral("cef_debug.log"));
        app.LogSeverity = 3;
        app.EnableGPU = false;
        for (const char* s : { "disable-gpu", "disable-dev-shm-usage" })
            app.AddCustomCommandLine(QString::fromLatin1(s));
        app.PageAddress = QStringLiteral("http://127.0.0.1/"); // a uid of its own
    }
    void TearDown() override
    {
        app.Shutdown();
        SetEngineLogSinks({});
        EngineFixture::TearDown();
    }
    bool Logged(const QString& text) const
    {
        return std::any_of(
            lines.begin(), lines.end(), [&](const QString& l) { return l.contains(text); });
    }
    // The uid of every process of the running browser (its guard excluded).
    std::vector<ProcStatus> Processes() const
    {
        std::vector<ProcStatus> found;
        for (const ProcessId& p : Descendants(app.BrowserPid()))
            found.push_back(StatusOf(p.Pid));
        return found;
    }

    TCefApplication app;
    QStringList lines;
};

TEST_F(BrowserAsUser, AWebPageGetsAUidOfItsOwnAndFileGetsRootAndNoProfileIsLeft)
{
    ASSERT_TRUE(app.StartMainProcess()) << app.LastErrorMessage().toStdString();
    ASSERT_TRUE(app.RunsAsBrowserUser());
    const uint32_t uid = app.TransientUid();
    ASSERT_GE(uid, platform::kTransientIdFirst);
    ASSERT_LT(uid, platform::kTransientIdFirst + platform::kTransientIdCount);
    const QString folder = app.RunFolder();
    struct stat st;
    ASSERT_EQ(::stat(folder.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(Logged(QStringLiteral("[2] running as root: browser as a user of its own (uid %1, "
                                      "gid %1), sandbox on, profile ")
                           .arg(uid)
        + folder));

    // A second run at the same time gets another; the first one's is free
    // again once its browser has gone.
    TCefApplication other;
    other.SingleProcess = false;
    other.RootCache = app.RootCache;
    other.LogFile = app.LogFile;
    other.EnableGPU = false;
    other.AddCustomCommandLine(QStringLiteral("disable-gpu"));
    other.PageAddress = app.PageAddress;
    ASSERT_TRUE(other.StartMainProcess()) << other.LastErrorMessage().toStdString();
    EXPECT_NE(other.TransientUid(), 0u);
    EXPECT_NE(other.TransientUid(), uid);
    other.Shutdown();
    const QStringList args = app.BrowserArguments();
    EXPECT_FALSE(args.contains(QStringLiteral("--no-sandbox")));
    EXPECT_TRUE(args.contains(QStringLiteral("--user-data-dir=") + folder));
    EXPECT_TRUE(args.contains(QStringLiteral("--enable-logging=stderr")));
    const std::vector<ProcStatus> asUser = Processes();
    ASSERT_FALSE(asUser.empty());
    for (const ProcStatus& p : asUser)
        EXPECT_EQ(p.Uid, static_cast<int>(uid)) << p.Type.toStdString();
    // What the browser logs still reaches our log, through the stderr it inherited.
    EXPECT_TRUE(PumpUntil([&] { return QFileInfo(app.LogFile).size() > 0; }, 5000));

    EXPECT_TRUE(app.FitsAddress(QStringLiteral("https://b.test/")));
    EXPECT_FALSE(app.FitsAddress(QStringLiteral("file:///root/page.html")));
    const auto ran = Descendants(app.BrowserPid());
    ASSERT_TRUE(app.RestartBrowserFor(QStringLiteral("file:///root/page.html")));
    EXPECT_FALSE(app.RunsAsBrowserUser());
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the profile goes with its browser";
    EXPECT_EQ(app.TransientUid(), 0u);
    // Every process that ran as the uid has gone with it (a run beside this
    // test may take the freed uid at once, so the uid itself is not looked for).
    for (const ProcessId& p : ran)
        EXPECT_NE(StatusOf(p.Pid).Uid, static_cast<int>(uid)) << "pid " << p.Pid;
    EXPECT_TRUE(app.BrowserArguments().contains(QStringLiteral("--no-sandbox")));
    EXPECT_TRUE(Logged(QStringLiteral("[2] running as root: browser as root with --no-sandbox "
                                      "(file:// address: root may read the file on purpose)")));
    for (const ProcStatus& p : Processes())
        EXPECT_EQ(p.Uid, 0) << p.Type.toStdString();
    EXPECT_FALSE(app.FitsAddress(QStringLiteral("https://b.test/")));

    ASSERT_TRUE(app.RestartBrowserFor(QStringLiteral("https://b.test/")));
    const QString second = app.RunFolder();
    EXPECT_TRUE(QFileInfo::exists(second));
    app.Shutdown();
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_TRUE(OurRunFolders().isEmpty()) << OurRunFolders().join(' ').toStdString();
}

// The system will not run the browser as the user: it runs as root, today's
// way, for the rest of the run, and the log says why.
TEST_F(BrowserAsUser, ASystemThatRefusesTheSwitchGetsRootsBrowserAndTheReason)
{
    // A browser that ends at once unless it is root, as one without a usable sandbox does.
    QDir open(FDir.path());
    ASSERT_TRUE(open.mkpath(QStringLiteral("open")));
    const QString script = FDir.filePath(QStringLiteral("open/no-sandbox-browser"));
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n"
            "[ \"$(id -u)\" = 0 ] || { echo 'FATAL: No usable sandbox!' >&2; exit 1; }\n"
            "exec chromium-headless-shell \"$@\"\n");
    f.close();
    for (const QString& path : { FDir.path(), FDir.filePath(QStringLiteral("open")), script })
        QFile::setPermissions(path,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);

    struct Row {
        const char* name;
        const char* user;
        const char* browser; // nullptr: the real one
        const char* reason;
    } rows[] = {
        { "no such user", "lumacap-no-such-user", nullptr,
            "(no user 'lumacap-no-such-user' on this system)" },
        { "named user is root", "root", nullptr, "(user 'root' is root)" },
        { "no usable sandbox", "nobody", "script", "(as nobody: the browser " },
        { "no usable sandbox for a uid of its own", "", "script",
            "(as a user of its own: the browser " },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        lines.clear();
        TCefApplication fresh;
        fresh.SingleProcess = false;
        fresh.LogFile = app.LogFile;
        fresh.RootCache = app.RootCache;
        fresh.EnableGPU = false;
        fresh.AddCustomCommandLine(QStringLiteral("disable-gpu"));
        fresh.BrowserUser = QString::fromLatin1(row.user);
        fresh.PageAddress = QStringLiteral("http://127.0.0.1/");
        if (row.browser)
            qputenv("LUMACAP_BROWSER", script.toLocal8Bit());
        const bool started = fresh.StartMainProcess();
        qunsetenv("LUMACAP_BROWSER");
        ASSERT_TRUE(started) << fresh.LastErrorMessage().toStdString();
        EXPECT_FALSE(fresh.RunsAsBrowserUser());
        const QString expected
            = QStringLiteral("[2] running as root: browser as root with --no-sandbox ")
            + QString::fromLatin1(row.reason);
        EXPECT_TRUE(Logged(expected)) << lines.join('\n').toStdString();
        if (row.browser) {
            EXPECT_TRUE(Logged(QStringLiteral("No usable sandbox!")))
                << "the browser's own last word is in the reason";
            // The refusal holds for the run: no second try, no restart for a web page.
            EXPECT_TRUE(fresh.FitsAddress(QStringLiteral("https://b.test/")));
        }
        fresh.Shutdown();
        EXPECT_TRUE(OurRunFolders().isEmpty()) << OurRunFolders().join(' ').toStdString();
    }
}

// The window's page component outlives the browser it was made on when the
// browser is replaced for an address of the other kind: it is made again on
// the new one and loads that address, without telling of a close.
TEST_F(EngineFixture, APageIsMadeAgainOnTheBrowserThatReplacedItsOwn)
{
    TinyHttpServer server;
    ASSERT_TRUE(StartEngine(false)) << GlobalCEFApp->LastErrorMessage().toStdString();
    RecordedPage page;
    ASSERT_TRUE(page.Create(server.Url(QStringLiteral("/first"))));
    ASSERT_TRUE(PumpUntil([&] { return !page.MainLoadEnds().empty(); }));

    GlobalCEFApp->BrowserUser.clear(); // as root: the switch to a uid of its own
    const QString second = server.Url(QStringLiteral("/second"));
    ASSERT_TRUE(GlobalCEFApp->RestartBrowserFor(second));
    EXPECT_EQ(GlobalCEFApp->RunsAsBrowserUser(), ::geteuid() == 0);
    page.Chromium->SetDefaultUrl(second);
    ASSERT_TRUE(page.Chromium->CreateBrowser(nullptr)) << "the page of the old browser refused";
    ASSERT_TRUE(PumpUntil([&] { return page.AfterCreated == 2; }));
    ASSERT_TRUE(PumpUntil([&] {
        const auto ends = page.MainLoadEnds();
        return !ends.empty() && ends.back().Url == second;
    }));
    EXPECT_EQ(page.MainLoadEnds().back().Status, 200);
    EXPECT_EQ(page.BeforeClose, 0);
    EXPECT_TRUE(page.Terminations.empty());
}

} // namespace
