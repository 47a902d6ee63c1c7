// Where an automated run puts its image: what --out names decides whether it
// may be written (a link is followed, anything but a writable regular file is
// refused with exit 4 and the reason in the log), a killed run's temporary is
// cleared away, and runs without --out never share a default name.
#include "E2eSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr QRgb kColour = 0xff3a86ff;

class OutTarget : public ::testing::Test {
protected:
    LumacapHome home;

    void SetUp() override
    {
        QFile f(home.Dir() + "standin.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("content 1440 2000\ncolour %1\ncapture png\n")
                    .arg(Hex(kColour))
                    .toUtf8());
    }

    QString Path(const QString& name) const { return home.Dir() + name; }
    QStringList Env() const
    {
        // The stand-in reads and writes the test's folder, which is root's
        // alone: as root it keeps root's rights.
        return { QStringLiteral("LUMACAP_BROWSER=") + QString::fromUtf8(LUMACAP_STANDIN),
            "LUMACAP_STANDIN_SCRIPT=" + Path("standin.txt"),
            QStringLiteral("LUMACAP_BROWSER_USER=root") };
    }
    QStringList Args(const QString& out) const
    {
        QStringList args { "--shot", "http://page.test/", "--wait", "0" };
        if (!out.isEmpty())
            args << "--out" << out;
        return args;
    }
    bool IsPageImage(const QString& path) const
    {
        const QImage img = LoadPng(path);
        return img.size() == QSize(1440, 2000) && Near(img.pixel(700, 1000), kColour);
    }
    // Temporaries anywhere in the home.
    QStringList Temporaries() const
    {
        QStringList found;
        for (const QString& folder : { Path(""), Path("shots") })
            for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
                if (name.contains(".tmp-"))
                    found << name;
        return found;
    }
    std::string Why() const { return home.Log().right(6000).toStdString(); }
};

pid_t EndedPid()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST_F(OutTarget, WhatOutNamesDecidesTheWriteAndTheExit)
{
    const QByteArray old = "old bytes";
    const auto put = [&](const QString& name, mode_t mode) {
        QFile f(Path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
        f.close();
        ::chmod(QFile::encodeName(Path(name)).constData(), mode);
    };
    ASSERT_TRUE(QDir(Path("")).mkdir("a-folder"));
    put("real.png", 0644);
    ASSERT_EQ(::symlink("real.png", QFile::encodeName(Path("link.png")).constData()), 0);
    put("readonly.png", 0444);
    ASSERT_EQ(::mkfifo(QFile::encodeName(Path("fifo.png")).constData(), 0644), 0);
    const QString leftover = QStringLiteral(".fresh.png.tmp-%1-0").arg(EndedPid());
    put(leftover, 0644);
    const bool root = ::geteuid() == 0; // root may write a read-only file

    struct Row {
        const char* name;
        QString out;
        QString written; // the file that gets the image; empty: refused
        QString reason; // the log's "failed" line
    } rows[] = {
        { "a folder", Path("a-folder"), {}, "Is a directory" },
        { "a missing folder", Path("no-such/x.png"), {}, "No such file or directory" },
        { "a symlink", Path("link.png"), Path("real.png"), {} },
        { "a read-only file", Path("readonly.png"), root ? Path("readonly.png") : QString(),
            "Permission denied" },
        { "a FIFO", Path("fifo.png"), {}, "Not a regular file" },
        { "a new name beside a killed run's temporary", Path("fresh.png"), Path("fresh.png"), {} },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const LumacapResult r = home.Run(Args(row.out), 60000, Env());
        ASSERT_FALSE(r.timedOut) << Why();
        if (!row.written.isEmpty()) {
            EXPECT_EQ(r.exitCode, 0) << Why();
            EXPECT_EQ(r.stdOut, ("OK " + row.out + "\n").toUtf8());
            EXPECT_TRUE(IsPageImage(row.written)) << Why();
        } else {
            EXPECT_EQ(r.exitCode, 4) << Why();
            EXPECT_TRUE(r.stdOut.isEmpty()) << r.stdOut.toStdString();
            EXPECT_TRUE(home.Log().contains(QStringLiteral("        | SaveResultPng: writing [")
                + row.out + "] failed: " + row.reason + "\n"))
                << Why();
        }
        EXPECT_TRUE(home.BrowserProcesses().isEmpty());
    }
    EXPECT_TRUE(Temporaries().isEmpty()) << Temporaries().join(' ').toStdString();
    EXPECT_TRUE(QFileInfo(Path("link.png")).isSymLink());
    EXPECT_TRUE(QFileInfo(Path("a-folder")).isDir());
    struct stat st { };
    ASSERT_EQ(::lstat(QFile::encodeName(Path("fifo.png")).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    if (!root) {
        QFile f(Path("readonly.png"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), old);
    }
}

// A disk that fills up during the write: exit 4 with the system's reason,
// and neither the image nor its temporary left on it.
TEST_F(OutTarget, AFullDiskEndsWithExitFourAndNoHalfFile)
{
    const QString disk = Path("disk");
    ASSERT_TRUE(QDir(Path("")).mkdir("disk"));
    if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs may be mounted here";
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount { QFile::encodeName(disk) };
    {
        // Fill it but for a few bytes.
        QFile filler(disk + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(1024, 'f');
        while (filler.write(block) == block.size() && filler.flush()) { }
    }
    const LumacapResult r = home.Run(Args(disk + "/out.png"), 60000, Env());
    ASSERT_FALSE(r.timedOut) << Why();
    EXPECT_EQ(r.exitCode, 4) << Why();
    EXPECT_TRUE(r.stdOut.isEmpty()) << r.stdOut.toStdString();
    EXPECT_TRUE(home.Log().contains(
        "SaveResultPng: writing [" + disk + "/out.png] failed: No space left on device\n"))
        << Why();
    EXPECT_EQ(QDir(disk).entryList(QDir::Files | QDir::Hidden), QStringList { "filler" });
    EXPECT_TRUE(home.BrowserProcesses().isEmpty());
}

// The largest name the file system allows is written whole: the temporary
// beside it has a short name of its own.
TEST_F(OutTarget, ANameOf255BytesIsWrittenWhole)
{
    const QString name = QString(251, QLatin1Char('n')) + ".png";
    ASSERT_EQ(QFile::encodeName(name).size(), 255);
    const LumacapResult r = home.Run(Args(Path(name)), 60000, Env());
    ASSERT_EQ(r.exitCode, 0) << Why();
    EXPECT_EQ(r.stdOut, ("OK " + Path(name) + "\n").toUtf8());
    EXPECT_TRUE(IsPageImage(Path(name))) << Why();
    EXPECT_TRUE(Temporaries().isEmpty()) << Temporaries().join(' ').toStdString();
}

// What the manual shows a script doing with the result line works as shown:
// the path it reads is the file written.
TEST_F(OutTarget, TheManualsSedExampleReadsAPathThatExists)
{
    QProcess sh;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    for (const QString& kv : Env())
        env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    sh.setProcessEnvironment(env);
    sh.setWorkingDirectory(home.Dir());
    sh.start("/bin/sh",
        { "-c",
            R"(path=$("$0" --shot http://page.test/ --wait 0 | sed -n 's/^OK //p'); )"
            R"(test -f "$path" && printf '%s' "$path")",
            home.Exe() });
    ASSERT_TRUE(sh.waitForFinished(60000));
    const QString path = QString::fromUtf8(sh.readAllStandardOutput());
    EXPECT_EQ(sh.exitCode(), 0) << path.toStdString() << Why();
    EXPECT_TRUE(path.startsWith(Path("shots/shot_"))) << path.toStdString();
    EXPECT_TRUE(IsPageImage(path)) << path.toStdString();
}

// An --out that would split or garble the result line is refused before the
// browser starts, with one line on stderr that says why.
TEST_F(OutTarget, AnOutWithAControlCharacterIsABadArgument)
{
    for (const QString& out : { Path("a\nOK /etc/passwd"), Path("tab\t.png"), Path("cr\r.png") }) {
        SCOPED_TRACE(out.toStdString());
        QFile::remove(Path("startup.log"));
        const LumacapResult r = home.Run(Args(out), 30000, Env());
        EXPECT_EQ(r.exitCode, 2) << Why();
        EXPECT_TRUE(r.stdOut.isEmpty()) << r.stdOut.toStdString();
        EXPECT_EQ(r.stdErr.count('\n'), 1) << r.stdErr.toStdString();
        EXPECT_TRUE(r.stdErr.startsWith("lumacap: --out: the file name holds a control character"))
            << r.stdErr.toStdString();
        EXPECT_FALSE(home.Log().contains("StartMainProcess")) << Why();
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

// Sixteen runs started together without --out land in one second: each claims a
// name of its own (shot_<time>.png, then _2, _3...) and keeps its image.
TEST_F(OutTarget, ParallelRunsWithoutOutEachKeepTheirOwnImage)
{
    constexpr int runs = 16;
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < runs; ++i) {
        processes.push_back(std::make_unique<QProcess>());
        ASSERT_TRUE(home.Start(*processes.back(), Args({}), Env()));
    }
    static const QRegularExpression ok("^OK (.*/shots/shot_\\d{8}_\\d{6}(_\\d+)?\\.png)\n$");
    QStringList paths;
    for (auto& p : processes) {
        ASSERT_TRUE(p->waitForFinished(90000)) << Why();
        EXPECT_EQ(p->exitCode(), 0) << Why();
        const QRegularExpressionMatch m = ok.match(QString::fromUtf8(p->readAllStandardOutput()));
        ASSERT_TRUE(m.hasMatch()) << Why();
        paths << m.captured(1);
    }
    paths.removeDuplicates();
    EXPECT_EQ(paths.size(), runs) << paths.join('\n').toStdString();
    for (const QString& path : paths)
        EXPECT_TRUE(IsPageImage(path)) << path.toStdString();
    EXPECT_EQ(QDir(Path("shots")).entryList(QDir::Files | QDir::Hidden).size(), runs);
    EXPECT_TRUE(home.BrowserProcesses().isEmpty());
}

} // namespace
