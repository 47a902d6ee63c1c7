// The installed program as a user meets it: installed into a prefix the user
// cannot write, run as an ordinary user (through setpriv when the tests run
// as root) with a fresh home and a bare environment.
#include "E2eSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// RunAsUser passes the same number to setpriv as text, so the two must change together; otherwise
// the home belongs to one user and the program runs as another.
constexpr int kUser = 65534; // nobody

bool AsRoot()
{
    return ::geteuid() == 0;
}

// Every path under root, for telling whether a run wrote anything there.
QStringList Tree(const QString& root)
{
    // The paths are sorted because the iterator promises no order and callers compare two lists
    // with ==. Hidden entries are included since the program's own folders in the home, such as
    // .local, start with a dot.
    QStringList paths;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    paths.sort();
    return paths;
}

// Creates missing parent folders first. A failed open ends only this helper: the test is marked as
// failed, but the caller goes on.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A home folder that belongs to the user the program runs as.
class UserHome {
public:
    UserHome()
    {
        // A temporary folder is open to its owner alone, so without this change of owner the
        // program, running as kUser, could not even enter its home.
        if (AsRoot()) {
            EXPECT_EQ(::chown(QFile::encodeName(FDir.path()).constData(), kUser, kUser), 0);
        }
    }
    QString Path(const QString& rel = QString()) const
    {
        return rel.isEmpty() ? FDir.path() : FDir.path() + "/" + rel;
    }
    // Files the test puts in the home become the user's too.
    void Write(const QString& rel, const QByteArray& bytes) const
    {
        WriteFile(Path(rel), bytes);
        if (AsRoot()) {
            // Climbs from the file to the home, because mkpath may have created folders as root on
            // the way: for .config/user-dirs.dirs it changes the file, then .config, and stops at
            // the home, which the constructor handled. The path must lie below the home or the
            // loop never meets its end.
            for (QString p = Path(rel); p != FDir.path(); p = QFileInfo(p).path())
                EXPECT_EQ(::chown(QFile::encodeName(p).constData(), kUser, kUser), 0);
        }
    }
    // From now on the user cannot create anything in it.
    void MakeReadOnly() const
    {
        // Run as root, the folder also goes back to root, since an owner could restore the write
        // permission. Otherwise the test's own user stays the owner and only loses the write bit.
        if (AsRoot()) {
            EXPECT_EQ(::chown(QFile::encodeName(FDir.path()).constData(), 0, 0), 0);
        }
        QFile::setPermissions(FDir.path(),
            QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    }

private:
    QTemporaryDir FDir;
};

// One installation is made for the whole suite and shared by its tests, which must leave it
// unchanged; each test makes its own UserHome.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Prefix = new QTemporaryDir;
        QProcess install;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // DESTDIR is put in front of the prefix, so the install is configured for /usr while its
        // files land in the temporary folder's usr/bin.
        env.insert("DESTDIR", Prefix->path());
        install.setProcessEnvironment(env);
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(LUMACAP_CMAKE, { "--install", LUMACAP_BUILD_DIR, "--prefix", "/usr" });
        // The result is kept rather than asserted here; SetUp asserts it before each test and
        // prints the install's merged output.
        InstallOk = install.waitForFinished(120000) && install.exitStatus() == QProcess::NormalExit
            && install.exitCode() == 0;
        InstallOutput = new QByteArray(install.readAll());
        // Reachable for the user, writable for nobody but root, as under /usr.
        const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::ExeOther;
        QFile::setPermissions(Prefix->path(), readable);
        // A user who is not root owns the prefix and could write to it, so the write bit is taken
        // from the folder beside the executable.
        if (!AsRoot())
            QFile::setPermissions(BinDir(), readable & ~QFileDevice::WriteOwner);
    }
    static void TearDownTestSuite()
    {
        // Deleting the files in this folder needs the write permission on it, so it comes back
        // before the temporary folder is removed.
        QFile::setPermissions(BinDir(), QFile::permissions(BinDir()) | QFileDevice::WriteOwner);
        delete Prefix;
        delete InstallOutput;
    }
    void SetUp() override { ASSERT_TRUE(InstallOk) << InstallOutput->toStdString(); }

    static QString BinDir() { return Prefix->path() + "/usr/bin"; }
    static QString Exe() { return BinDir() + "/lumacap"; }

    // The installed lumacap as the ordinary user, with nothing of the test's
    // environment but PATH.
    static LumacapResult RunAsUser(
        const UserHome& home, const QStringList& args, const QStringList& extraEnv = {})
    {
        // Starts empty, so a DISPLAY or XDG folder set for the tests cannot reach the program and
        // change which case a row exercises.
        QProcessEnvironment env;
        env.insert("PATH", qEnvironmentVariable("PATH", "/usr/bin:/bin"));
        env.insert("HOME", home.Path());
        env.insert("LANG", "C.UTF-8");
        // Splits at the first equals sign only, so a value may hold more of them: DISPLAY=:7931
        // gives DISPLAY and :7931.
        for (const QString& kv : extraEnv)
            env.insert(kv.section('=', 0, 0), kv.section('=', 1));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(home.Path());
        if (AsRoot()) {
            // setpriv replaces itself with the program, so the exit code and any crash seen below
            // are lumacap's own. The bare -- keeps lumacap's options from being read as setpriv's.
            p.start("setpriv",
                QStringList { "--reuid=65534", "--regid=65534", "--clear-groups", "--", Exe() }
                    + args);
        } else {
            p.start(Exe(), args);
        }
        LumacapResult r;
        if (!p.waitForStarted(10000))
            return r;
        if (!p.waitForFinished(90000)) {
            // The second wait collects the killed process before its status is read. Such a run
            // then counts as crashed as well as timed out.
            r.timedOut = true;
            p.kill();
            p.waitForFinished(5000);
        }
        r.crashed = p.exitStatus() == QProcess::CrashExit;
        r.exitCode = p.exitCode();
        r.stdOut = p.readAllStandardOutput();
        r.stdErr = p.readAllStandardError();
        return r;
    }

    static inline QTemporaryDir* Prefix = nullptr;
    static inline bool InstallOk = false;
    static inline QByteArray* InstallOutput = nullptr;
};

// A file that cannot be opened reads as empty, so a missing log shows up as a failed check on its
// text.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(Installed, CaptureKeepsEveryFileInTheUsersOwnFolders)
{
    TestHttpServer server;
    server.Page("/p",
        "<!DOCTYPE html><body style='margin:0;background:#2a7'><div "
        "style='height:1400px'></div></body>");
    const struct {
        const char* what;
        // %1 stands for the home's path, filled in per row because each home is created inside the
        // loop.
        QStringList env;
        QString userDirs; // ~/.config/user-dirs.dirs
        QString state, cache, shots; // relative to the home
    } rows[] = {
        { "defaults", {}, {}, ".local/state/lumacap", ".cache/lumacap", "Pictures/lumacap" },
        { "XDG folders", { "XDG_STATE_HOME=%1/st", "XDG_CACHE_HOME=%1/ca" },
            "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "st/lumacap", "ca/lumacap", "Bilder/lumacap" },
    };
    // Taken before the first run and compared after each row, so a file created beside the
    // executable or elsewhere in the prefix fails the test.
    const QStringList installedTree = Tree(Prefix->path());
    for (const auto& row : rows) {
        UserHome home;
        if (!row.userDirs.isEmpty())
            home.Write(".config/user-dirs.dirs", row.userDirs.toUtf8());
        QStringList env;
        for (const QString& kv : row.env)
            env << kv.arg(home.Path());

        // No --out is given, so the program picks the folder and name itself, and the test learns
        // the path from the OK line.
        const LumacapResult r = RunAsUser(home, { "--shot", server.Url("/p") }, env);
        const QString state = home.Path(row.state);
        ASSERT_EQ(r.exitCode, 0) << row.what << "\n" << ReadAll(state + "/startup.log").data();
        EXPECT_EQ(r.stdErr, QByteArray()) << row.what;
        // The home's path is escaped because it may hold characters special to a pattern. The
        // anchors make the OK line the whole output, so an added NOTE would fail too.
        const QRegularExpression ok("^OK (" + QRegularExpression::escape(home.Path(row.shots))
            + "/shot_\\d{8}_\\d{6}\\.png)\n$");
        const QRegularExpressionMatch m = ok.match(QString::fromUtf8(r.stdOut));
        ASSERT_TRUE(m.hasMatch()) << row.what << ": " << r.stdOut.data();
        EXPECT_EQ(LoadPng(m.captured(1)).size(), QSize(1440, 1400)) << row.what;

        const QString log = QString::fromUtf8(ReadAll(state + "/startup.log"));
        EXPECT_TRUE(log.contains("appdir    : " + state + "/\n")) << row.what;
        EXPECT_TRUE(log.contains("home      : installed (")) << row.what;
        EXPECT_TRUE(QFileInfo(state + "/cef_debug.log").isFile()) << row.what;
        EXPECT_TRUE(QFileInfo(home.Path(row.cache) + "/cef_userdata/Default").isDir()) << row.what;
        EXPECT_EQ(Tree(Prefix->path()), installedTree) << row.what;
    }
}

TEST_F(Installed, NoWritableHomeIsOneLineAndExitOne)
{
    UserHome home;
    // With the installed bin folder closed to the user as well, both places the program tries are
    // refused.
    home.MakeReadOnly();
    const LumacapResult r = RunAsUser(home, { "--shot", "about:blank" });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.stdOut, QByteArray());
    EXPECT_EQ(r.stdErr,
        "lumacap: nowhere to keep its files: neither " + BinDir().toUtf8()
            + "/ (beside the executable) nor " + home.Path().toUtf8()
            + "/.local/state/lumacap/ can be written\n");
    EXPECT_TRUE(Tree(home.Path()).isEmpty());

    // The usage needs no home, and names where the shots would go.
    const LumacapResult help = RunAsUser(home, { "--help" });
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.stdOut.contains(
        "(default: " + home.Path().toUtf8() + "/Pictures/lumacap/shot_<timestamp>.png)\n"));
    EXPECT_EQ(help.stdErr, QByteArray());
}

TEST_F(Installed, TheWindowWithoutADisplayIsOneLineAndExitOne)
{
    const struct {
        const char* what;
        QStringList env;
        QByteArray reason;
    } rows[] = {
        { "none named", {},
            "no display for the window (neither DISPLAY nor WAYLAND_DISPLAY is set)" },
        { "none there", { "DISPLAY=:7931" }, "cannot open the display :7931 for the window" },
    };
    for (const auto& row : rows) {
        UserHome home;
        // No arguments means the window is asked for, which is what needs a display.
        const LumacapResult r = RunAsUser(home, {}, row.env);
        EXPECT_EQ(r.exitCode, 1) << row.what;
        EXPECT_FALSE(r.crashed) << row.what;
        EXPECT_EQ(r.stdErr,
            "lumacap: " + row.reason + "; run with --shot <url> to capture without a window\n")
            << row.what;
        EXPECT_EQ(r.stdOut, QByteArray()) << row.what;
        // The log exists although the run fails, so the home is set up before the display is
        // checked.
        const QString log
            = QString::fromUtf8(ReadAll(home.Path(".local/state/lumacap/startup.log")));
        EXPECT_TRUE(log.contains("[1.5] " + row.reason + " -> exit 1")) << log.toStdString();
    }
}

} // namespace
