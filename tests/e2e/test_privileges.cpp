// Run as root, the browser of a web page runs as a uid of its own, which no
// other process has, inside Chromium's sandbox, with none of root's
// environment, and leaves no profile behind; a file:// page, and a system
// that will not allow the switch, keep root's browser and still work.
#include "E2eSupport.h"
#include "ProcStatus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

const QRgb kColour = qRgb(0x20, 0x80, 0xc0);
const char kPage[] = "<!DOCTYPE html><html><head><style>html,body{margin:0;background:#2080c0}"
                     "</style></head><body><div style='height:2400px'></div></body></html>";

// The processes below the given ones: a renderer's command line does not name
// the profile, its parent's tree does.
QStringList WithDescendants(QStringList pids)
{
    for (qsizetype i = 0; i < pids.size(); ++i)
        for (const QString& child : ChildProcesses(pids[i]))
            if (!pids.contains(child))
                pids << child;
    return pids;
}

class Privileges : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the browser changes user only when lumacap runs as root";
    }
    QString Out() const { return home.Dir() + "out.png"; }
    QStringList Shot(const QString& url) const
    {
        return { "--shot", url, "--out", Out(), "--wait", "0", "--width", "800" };
    }
    std::string Why() const { return home.Log().right(6000).toStdString(); }
    void ExpectPageImage() const
    {
        const QImage img = LoadPng(Out());
        ASSERT_EQ(img.size(), QSize(800, 2400)) << Why();
        for (int y : { 3, 1200, 2396 })
            EXPECT_TRUE(Near(img.pixel(400, y), kColour))
                << y << Hex(img.pixel(400, y)).toStdString();
    }
    bool Logged(const QString& text) const { return home.Log().contains(text); }

    TestHttpServer server;
    LumacapHome home;
};

TEST_F(Privileges, AWebPageIsCapturedByTheUnprivilegedBrowserInItsSandbox)
{
    // The image keeps the page loading while its processes are looked at.
    server.Page("/page",
        std::string(kPage)
            + "<img src='/slow.png' style='position:absolute;top:0;left:0;width:1px;height:1px'>");
    server.Route("/slow.png", { 404, "text/plain", "", false, 2500 });
    QProcess p;
    ASSERT_TRUE(
        home.Start(p, Shot(server.Url("/page")), { "LUMACAP_TEST_SECRET=S3cr3tInRootsEnv" }));

    std::vector<ProcStatus> seen;
    QStringList tree;
    QElapsedTimer clock;
    clock.start();
    bool rendererSeen = false;
    while (!rendererSeen && clock.elapsed() < 20000 && p.state() == QProcess::Running) {
        seen.clear();
        QStringList browser;
        for (const QString& line : home.BrowserProcesses())
            browser << line.section(' ', 0, 0);
        tree = WithDescendants(browser);
        for (const QString& pid : tree)
            seen.push_back(StatusOf(pid.toInt()));
        rendererSeen = std::any_of(seen.begin(), seen.end(),
            [](const ProcStatus& s) { return s.Type == "renderer" && s.Uid >= 0; });
        if (!rendererSeen)
            QThread::msleep(50);
    }
    ASSERT_TRUE(rendererSeen) << Why();
    const QString ownNs = QFileInfo("/proc/self/ns/user").symLinkTarget();
    const int uid = seen.front().Uid;
    EXPECT_GE(uid, 0x70800000) << "a uid of the transient range";
    for (const ProcStatus& s : seen) {
        if (s.Uid < 0)
            continue; // ended while we looked
        EXPECT_EQ(s.Uid, uid) << s.Type.toStdString();
        if (s.Type == "renderer") {
            EXPECT_EQ(s.Seccomp, 2) << "the renderer runs under its seccomp filter";
            EXPECT_NE(s.UserNs, ownNs) << "and in a user namespace of its own";
        }
    }
    // No process outside the browser's own has its uid, and none of its
    // processes has what lumacap's environment had.
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        pid.toInt(&isPid);
        if (!isPid || tree.contains(pid))
            continue;
        const ProcStatus s = StatusOf(pid.toInt());
        if (s.Uid != uid)
            continue;
        // The browser may have started a helper since its tree was taken.
        QStringList browser;
        for (const QString& line : home.BrowserProcesses())
            browser << line.section(' ', 0, 0);
        EXPECT_TRUE(WithDescendants(browser).contains(pid) || StatusOf(pid.toInt()).Uid < 0)
            << "process " << pid.toStdString() << " outside the browser has its uid";
    }
    for (const QString& pid : tree) {
        QFile environ("/proc/" + pid + "/environ");
        if (!environ.open(QIODevice::ReadOnly))
            continue; // ended while we looked
        const QByteArray env = environ.readAll();
        EXPECT_FALSE(env.contains("S3cr3tInRootsEnv")) << pid.toStdString();
        EXPECT_FALSE(env.contains("HOME=/root")) << pid.toStdString();
    }

    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << Why();
    ExpectPageImage();
    const QStringList folders = home.RunFolders();
    ASSERT_EQ(folders.size(), 1) << Why();
    EXPECT_TRUE(Logged(QStringLiteral("[2] running as root: browser as a user of its own (uid %1, "
                                      "gid %1), sandbox on, profile ")
                           .arg(uid)
        + folders.first()));
    EXPECT_FALSE(QFileInfo::exists(folders.first())) << "the private profile is left behind";
    EXPECT_TRUE(home.BrowserProcesses().isEmpty());
    // The unprivileged browser's own lines still reach the engine log.
    EXPECT_GT(QFileInfo(home.Dir() + "cef_debug.log").size(), 0);
}

TEST_F(Privileges, AFileOnlyRootMayReadIsCapturedByRootsBrowser)
{
    const QString page = home.Dir() + "secret.html"; // in a folder of root's alone
    QFile f(page);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kPage);
    f.close();
    ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    const LumacapResult r = home.Run(Shot("file://" + page));
    ASSERT_EQ(r.exitCode, 0) << Why();
    ExpectPageImage();
    EXPECT_TRUE(Logged("[2] running as root: browser as root with --no-sandbox (file:// address: "
                       "root may read the file on purpose)"));
    EXPECT_TRUE(home.RunFolders().isEmpty());
}

// Where the switch is not to be had, the capture still succeeds as before,
// and the log says why in one line.
TEST_F(Privileges, WithoutTheSwitchTheRunFallsBackToRootsBrowserAndSaysWhy)
{
    server.Page("/page", kPage);
    struct Row {
        const char* name;
        QStringList env;
        QStringList wrapper; // runs lumacap under this command
        QString reason;
    } rows[] = {
        { "a user that does not exist", { "LUMACAP_BROWSER_USER=lumacap-no-such-user" }, {},
            "(no user 'lumacap-no-such-user' on this system)" },
        { "--no-sandbox given", {}, {}, "(--no-sandbox given)" },
        { "no right to change the user", {}, { "setpriv", "--bounding-set=-setuid,-setgid", "--" },
            "(as a user of its own: cannot switch to uid " },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(home.Dir() + "startup.log");
        QFile::remove(Out());
        QStringList args = Shot(server.Url("/page"));
        if (row.reason.contains("--no-sandbox"))
            args << "--no-sandbox";
        LumacapResult r;
        if (row.wrapper.isEmpty()) {
            r = home.Run(args, 90000, row.env);
        } else {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QT_QPA_PLATFORM", "offscreen");
            p.setProcessEnvironment(env);
            p.setWorkingDirectory(home.Dir());
            p.start(row.wrapper.first(), row.wrapper.mid(1) + QStringList { home.Exe() } + args);
            ASSERT_TRUE(p.waitForFinished(90000));
            r.exitCode = p.exitCode();
        }
        ASSERT_EQ(r.exitCode, 0) << Why();
        ExpectPageImage();
        EXPECT_TRUE(Logged("[2] running as root: browser as root with --no-sandbox " + row.reason))
            << Why();
        for (const QString& folder : home.RunFolders())
            EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
    }
}

} // namespace
