// The PATH look-up, the end signals' pipe and the private run folders.
#include "Platform.h"
#include "ProcStatus.h"
#include "Signals.h"
#include "Users.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Sets PATH and the working folder for one look-up, and puts both back.
class PathScope {
public:
    PathScope(const std::string& path, const QString& cwd)
    {
        const char* old = std::getenv("PATH");
        hadPath_ = old != nullptr;
        if (hadPath_)
            oldPath_ = old;
        ::setenv("PATH", path.c_str(), 1);
        oldCwd_ = QDir::currentPath();
        QDir::setCurrent(cwd);
    }
    ~PathScope()
    {
        if (hadPath_)
            ::setenv("PATH", oldPath_.c_str(), 1);
        else
            ::unsetenv("PATH");
        QDir::setCurrent(oldCwd_);
    }

private:
    bool hadPath_ = false;
    std::string oldPath_;
    QString oldCwd_;
};

void MakeFile(const QString& path, bool executable)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.close();
    QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        mode |= QFile::ExeOwner;
    ASSERT_TRUE(f.setPermissions(mode));
}

TEST(FindOnPath, WalksTheEntriesInOrder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string root = tmp.path().toStdString();
    for (const char* dir : { "a", "b", "c" })
        ASSERT_TRUE(QDir(tmp.path()).mkdir(dir));
    MakeFile(tmp.filePath("b/tool"), true);
    MakeFile(tmp.filePath("c/tool"), true);
    MakeFile(tmp.filePath("a/plain"), false);
    MakeFile(tmp.filePath("c/plain"), true);
    MakeFile(tmp.filePath("here"), true);
    ASSERT_TRUE(QDir(tmp.path()).mkpath("a/folder"));
    MakeFile(tmp.filePath("c/folder"), true);

    const std::string a = root + "/a", b = root + "/b", c = root + "/c";
    struct Row {
        std::string path, name, found;
    };
    const Row rows[] = {
        { a + ":" + b + ":" + c, "tool", b + "/tool" }, // the first match wins
        { a + ":" + c, "plain", c + "/plain" }, // not executable: skipped
        { a + ":" + c, "folder", c + "/folder" }, // a folder: skipped
        { a + ":" + b, "missing", "" },
        { a + "::" + c, "here", "./here" }, // an empty entry is the working folder
        { a + ":", "here", "./here" }, // so is a trailing one
        { ":" + a, "here", "./here" }, // and a leading one
        { "", "here", "./here" },
        { a + ":" + c, "", "" },
        { a, c + "/tool", c + "/tool" }, // a name with a slash is not looked up
        { c, b + "/missing", "" },
    };
    for (const Row& row : rows) {
        PathScope scope(row.path, tmp.path());
        EXPECT_EQ(platform::FindOnPath(row.name), row.found)
            << "PATH=" << row.path << " name=" << row.name;
    }
}

bool Readable(int fd)
{
    pollfd p { fd, POLLIN, 0 };
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(EndSignals, ArriveOnThePipeInOrderUntilRestored)
{
    const int fd = platform::InstallEndSignals();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::InstallEndSignals(), fd);
    EXPECT_EQ(platform::EndingSignal(), 0);
    EXPECT_EQ(platform::TakeEndSignal(), 0);
    EXPECT_FALSE(Readable(fd));

    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_EQ(::raise(SIGHUP), 0);
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_TRUE(Readable(fd));
    EXPECT_EQ(platform::EndingSignal(), SIGINT);
    EXPECT_EQ(platform::TakeEndSignal(), SIGTERM);
    EXPECT_EQ(platform::TakeEndSignal(), SIGHUP);
    EXPECT_EQ(platform::TakeEndSignal(), SIGINT);
    EXPECT_EQ(platform::TakeEndSignal(), 0);
    EXPECT_FALSE(Readable(fd));

    platform::RestoreEndSignals();
    for (int sig : { SIGTERM, SIGINT, SIGHUP }) {
        struct sigaction now { };
        ASSERT_EQ(::sigaction(sig, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << sig;
    }
}

TEST(EndSignals, Names)
{
    const std::pair<int, std::string> rows[] = {
        { SIGTERM, "SIGTERM" },
        { SIGINT, "SIGINT" },
        { SIGHUP, "SIGHUP" },
        { SIGKILL, "signal 9" },
        { 0, "signal 0" },
    };
    for (const auto& [sig, name] : rows)
        EXPECT_EQ(platform::EndSignalName(sig), name);
}

} // namespace

namespace {

std::string ReadAll(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<missing>");
}

// This process's start in clock ticks after boot, as /proc/self/stat has it.
std::string OwnStart()
{
    const std::string stat = ReadAll("/proc/self/stat");
    QStringList fields
        = QString::fromStdString(stat.substr(stat.rfind(')') + 2)).split(QLatin1Char(' '));
    return fields.value(19).toStdString(); // field 22 of the whole line
}

} // namespace

// A run killed before it removed its private browser profile leaves it in
// /tmp: a later run removes it, never what a link in it points to, and never
// the folder of a run that still goes on.
TEST(RunFolders, OnlyThoseOfEndedRunsAreRemovedAndNoLinkIsFollowed)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const std::string keptFile = outside.filePath(QStringLiteral("keep.txt")).toStdString();
    const std::string keptDir = outside.filePath(QStringLiteral("keepdir")).toStdString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(keptDir)));
    platform::AppendToFile(keptFile, "precious");
    platform::AppendToFile(keptDir + "/inner.txt", "precious too");

    // A pid that has ended: a child that is gone by now.
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);

    const std::string ended = "/tmp/lumacap-browser-" + std::to_string(dead) + "-1-unitAA";
    const std::string live
        = "/tmp/lumacap-browser-" + std::to_string(::getpid()) + "-" + OwnStart() + "-unitBB";
    const std::string reused = "/tmp/lumacap-browser-" + std::to_string(::getpid()) + "-1-unitCC";
    for (const std::string& folder : { ended, live, reused }) {
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder + "/Default/Cache")));
        platform::AppendToFile(folder + "/Default/Cache/data_0", "cache");
        ASSERT_EQ(::symlink(keptFile.c_str(), (folder + "/link-to-file").c_str()), 0);
        ASSERT_EQ(::symlink(keptDir.c_str(), (folder + "/Default/link-to-dir").c_str()), 0);
    }

    EXPECT_GE(platform::RemoveStaleRunFolders(), 2);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(ended)));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(reused))) << "a pid taken again";
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(live + "/Default/Cache/data_0")));
    EXPECT_EQ(ReadAll(keptFile), "precious");
    EXPECT_EQ(ReadAll(keptDir + "/inner.txt"), "precious too");

    EXPECT_TRUE(platform::RemoveTree(live));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(live)));
    EXPECT_EQ(ReadAll(keptDir + "/inner.txt"), "precious too");
}

// As root, each run's browser gets a uid of its own: two runs never share
// one, a released one is taken again, and a lock folder anybody else could
// touch is refused.
TEST(TransientUsers, EachHolderHasItsOwnAndTheLocksAreRootsAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "transient users are made as root only";
    QTemporaryDir dir;
    const std::string locks = dir.filePath(QStringLiteral("locks")).toStdString();
    std::string error;
    auto first = platform::AllocateTransientUser(&error, locks);
    ASSERT_TRUE(first) << error;
    auto second = platform::AllocateTransientUser(&error, locks);
    ASSERT_TRUE(second) << error;
    for (const auto* u : { &*first, &*second }) {
        EXPECT_GE(u->ids.uid, platform::kTransientIdFirst);
        EXPECT_LT(u->ids.uid, platform::kTransientIdFirst + platform::kTransientIdCount);
        EXPECT_EQ(u->ids.gid, u->ids.uid);
        EXPECT_FALSE(platform::UidInUse(u->ids.uid));
    }
    EXPECT_NE(first->ids.uid, second->ids.uid);
    struct stat st { };
    ASSERT_EQ(::stat(locks.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const uint32_t taken = first->ids.uid;
    platform::ReleaseTransientUser(*first);
    EXPECT_EQ(first->lockFd, -1);
    auto again = platform::AllocateTransientUser(&error, locks);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->ids.uid, taken);
    platform::ReleaseTransientUser(*again);
    platform::ReleaseTransientUser(*second);

    ASSERT_EQ(::chmod(locks.c_str(), 0777), 0);
    EXPECT_FALSE(platform::AllocateTransientUser(&error, locks));
    EXPECT_EQ(error, locks + " is not a folder of root's alone");
}

// A child whose files go with it is ended at once: when EndChildAtOnce
// answers, neither the child nor a helper of it that left its group and
// ignores SIGTERM can run any more, and the guard reaps them after.
TEST(EndChildAtOnce, NothingOfTheChildCanRunWhenItAnswers)
{
    QTemporaryDir dir;
    const QString helperPid = dir.filePath(QStringLiteral("helper.pid"));
    const QString childPid = dir.filePath(QStringLiteral("child.pid"));
    const std::string script = "echo $$ > " + childPid.toStdString()
        + "; setsid sh -c 'trap \"\" TERM; echo $$ > " + helperPid.toStdString() + ".part; mv "
        + helperPid.toStdString() + ".part " + helperPid.toStdString()
        + "; while :; do sleep 1; done' & while :; do sleep 1; done";
    std::string error;
    const auto child = platform::SpawnWithPipes({ "/bin/sh", "-c", script }, "", &error);
    ASSERT_TRUE(child) << error;
    for (int i = 0; i < 500 && !QFileInfo::exists(helperPid); ++i)
        ::usleep(10000);
    QFile helperFile(helperPid), childFile(childPid);
    ASSERT_TRUE(helperFile.open(QIODevice::ReadOnly) && childFile.open(QIODevice::ReadOnly));
    const QString helper = QString::fromLatin1(helperFile.readAll().trimmed());
    const QString shell = QString::fromLatin1(childFile.readAll().trimmed());
    ASSERT_TRUE(MayStillRun(helper.toInt()) && MayStillRun(shell.toInt()));

    EXPECT_TRUE(platform::EndChildAtOnce(child->pid, 2000));
    EXPECT_FALSE(MayStillRun(shell.toInt()));
    EXPECT_FALSE(MayStillRun(helper.toInt())) << "the helper that left the group runs on";
    // The guard ends once it has reaped them; the call finds nothing more to do.
    platform::KillChild(child->pid, 300);
    EXPECT_FALSE(platform::ChildAlive(child->pid));
    EXPECT_TRUE(platform::EndChildAtOnce(child->pid, 2000));
    ::close(child->writeFd);
    ::close(child->readFd);
}
