// startup.log lines, standard output and the memory line.
#include "Homes.h"
#include "Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTime>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Both writers write into the home's log folder; each test has a home of its own.
void UseLogFolder(const QString& folder)
{
    const QString dir = folder.endsWith('/') ? folder : folder + '/';
    UseHome({ THomeKind::Portable, dir, dir, dir + "shots" });
}

class LogFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        saved = CurrentHome();
        path = dir.filePath("startup.log");
        UseLogFolder(dir.path());
    }
    void TearDown() override { UseHome(saved); }
    QByteArray Bytes() const { return ReadAll(path); }

    QTemporaryDir dir;
    QString path;
    THome saved;
};

// One call is one line: whatever an address, a title or a page's message
// holds, its control characters are written escaped.
TEST_F(LogFile, FormLogWritesTheBarPrefixAndOneLineExactly)
{
    const std::pair<QString, QByteArray> rows[] = {
        { "", "        | \n" },
        { "FormShow: start", "        | FormShow: start\n" },
        { QString::fromUtf8("caf\xc3\xa9"), "        | caf\xc3\xa9\n" },
        { "two\r\nlines", "        | two\\r\\nlines\n" },
        { "url=[http://a/\n12:00:00.000  [2] forged]",
            "        | url=[http://a/\\n12:00:00.000  [2] forged]\n" },
        { "tab\there, bell\a, escape\x1b[31m, delete\x7f",
            "        | tab\\there, bell\\x07, escape\\x1b[31m, delete\\x7f\n" },
        { QString::fromUtf8("next line \xc2\x85, separators \xe2\x80\xa8 \xe2\x80\xa9"),
            "        | next line \\u0085, separators \\u2028 \\u2029\n" },
        { QStringLiteral("nul ") + QChar(0) + QStringLiteral(" inside"),
            "        | nul \\x00 inside\n" },
    };
    QByteArray expected;
    for (const auto& [text, line] : rows) {
        FormLog(text);
        expected += line;
        // On disk as soon as the writer returns, appended behind what was there.
        EXPECT_EQ(Bytes().toStdString(), expected.toStdString());
    }
}

TEST_F(LogFile, StartupLogStampsTheTimeOfDay)
{
    const QRegularExpression stamp("^([0-2][0-9]):([0-5][0-9]):([0-5][0-9])\\.([0-9]{3})  ");
    const std::pair<QString, QByteArray> rows[] = {
        { "[1] config done", "[1] config done\n" },
        { "", "\n" },
        { QString::fromUtf8("\xc3\xa9"), "\xc3\xa9\n" },
        { "a\r\nb", "a\\r\\nb\n" },
    };
    qsizetype at = 0;
    for (const auto& [text, tail] : rows) {
        const QTime before = QTime::currentTime();
        StartupLog(text);
        const QTime after = QTime::currentTime();
        const QByteArray all = Bytes();
        const QByteArray line = all.mid(at);
        at = all.size();
        SCOPED_TRACE(line.toStdString());
        const auto m = stamp.match(QString::fromLatin1(line));
        ASSERT_TRUE(m.hasMatch());
        EXPECT_EQ(line.mid(14), tail);
        const QTime t(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
            m.captured(4).toInt());
        // Around midnight the stamp may sit on either side of the wrap.
        if (before <= after) {
            EXPECT_GE(t, before);
            EXPECT_LE(t, after);
        }
    }
    EXPECT_FALSE(Bytes().startsWith("\xef\xbb\xbf"));
}

TEST_F(LogFile, ExistingContentIsKeptAndConcurrentLinesStayWhole)
{
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier run\r\n");
    }
    constexpr int kLines = 2000;
    auto writer = [](char tag) {
        const QString text = QString(200, QLatin1Char(tag));
        for (int i = 0; i < kLines; ++i)
            FormLog(text);
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    const QByteArray all = Bytes();
    ASSERT_TRUE(all.startsWith("earlier run\r\n"));
    const QList<QByteArray> lines = all.mid(13).split('\n');
    ASSERT_EQ(lines.size(), 2 * kLines + 1);
    int as = 0, bs = 0;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QByteArray& l = lines[i];
        if (l == "        | " + QByteArray(200, 'a'))
            ++as;
        else if (l == "        | " + QByteArray(200, 'b'))
            ++bs;
        else
            ADD_FAILURE() << "torn line " << i << ": " << l.left(40).toStdString();
    }
    EXPECT_EQ(as, kLines);
    EXPECT_EQ(bs, kLines);
}

// Both writers mask an address's password and query values and create the
// log for its owner only; a developer's switch keeps the query values, never
// the password.
TEST_F(LogFile, LinesKeepPasswordsAndQueriesOutAndTheFileIsTheOwnersOnly)
{
    StartupLog("[0] auto mode, url = http://user:s3cret@host/?token=S3cr3tPa55");
    FormLog("SetAutoOptions: url=[https://me:s3cret@example.com/a?token=S3cr3tPa55&page=2], "
            "out=[x.png]");
    FormLog("ChromiumLoadError: url=[http://a/?token=S3cr3tPa55\nforged]");
    const QByteArray all = Bytes();
    EXPECT_FALSE(all.contains("s3cret")) << all.toStdString();
    EXPECT_FALSE(all.contains("S3cr3tPa55")) << all.toStdString();
    EXPECT_TRUE(all.contains("url = http://user:***@host/?token=***\n"));
    EXPECT_TRUE(
        all.contains("url=[https://me:***@example.com/a?token=***&page=***], out=[x.png]\n"));
    EXPECT_TRUE(all.contains("url=[http://a/?token=***]\n")) << all.toStdString();

    ASSERT_FALSE(LogFullUrls());
    SetLogFullUrls(true);
    FormLog("url=[https://me:s3cret@example.com/a?token=S3cr3tPa55]");
    SetLogFullUrls(false);
    EXPECT_TRUE(Bytes().endsWith("url=[https://me:***@example.com/a?token=S3cr3tPa55]\n"));
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A log that has reached the size moves to <name>.1 at the next start; a
// smaller one stays, and only one old file is kept.
TEST_F(LogFile, RotationAtTheSizeKeepsOneOldFile)
{
    const auto put = [](const QString& file, const QByteArray& bytes) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    const QString debug = dir.filePath("cef_debug.log");
    const QByteArray big(LogRotationBytes, 'x');
    put(path, big);
    put(path + ".1", "the run before");
    put(debug, "small");
    ::chmod(QFile::encodeName(debug).constData(), 0644); // as an older version left it
    RotateLogs();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(ReadAll(path + ".1"), big);
    EXPECT_EQ(ReadAll(debug), "small");
    EXPECT_FALSE(QFileInfo::exists(debug + ".1"));
    for (const QString& file : { path + ".1", debug }) {
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file.toStdString();
    }

    put(path, big.left(big.size() - 1));
    RotateLogs();
    EXPECT_EQ(ReadAll(path).size(), big.size() - 1) << "one byte short of the size stays";
    StartupLog("next");
    EXPECT_TRUE(ReadAll(path).endsWith("next\n"));
}

TEST_F(LogFile, AnUnwritableLogLosesTheLineQuietlyAndTheNextTriesAgain)
{
    const QString missing = dir.filePath("no-such-folder/startup.log");
    UseLogFolder(dir.filePath("no-such-folder"));
    StartupLog("lost");
    FormLog("lost");
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("no-such-folder")));
    UseLogFolder(dir.path());
    FormLog("kept");
    EXPECT_EQ(Bytes(), "        | kept\n");
}

// A browser sub-process (an argument that is a "--type=" switch) writes
// nothing; "--type=" inside another argument, such as an address, is no such
// switch. The parent runs this test binary again with each argument.
TEST(LogSubProcess, OnlyATypeSwitchSilencesTheLog)
{
    const QByteArray childLog = qgetenv("LUMACAP_UNIT_CHILD_LOG");
    if (!childLog.isEmpty()) {
        UseLogFolder(QFileInfo(QString::fromLocal8Bit(childLog)).path());
        // CommandLineHas still finds a text anywhere, case and all.
        EXPECT_TRUE(CommandLineHas(QString::fromLocal8Bit(qgetenv("LUMACAP_UNIT_CHILD_ARG"))));
        EXPECT_FALSE(CommandLineHas("--tYpE="));
        StartupLog("a line");
        FormLog("a line");
        LogMemorySnapshot("a line");
        return;
    }
    EXPECT_FALSE(IsSubProcess());
    const std::pair<const char*, bool> rows[] = {
        { "--type=renderer", false },
        { "--type=", false },
        { "http://host/?q=--type=renderer", true },
        { "x--type=renderer", true },
        { "--TYPE=renderer", true },
    };
    for (const auto& [arg, written] : rows) {
        SCOPED_TRACE(arg);
        QTemporaryDir dir;
        const QString log = dir.filePath("startup.log");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LUMACAP_UNIT_CHILD_LOG", log);
        env.insert("LUMACAP_UNIT_CHILD_ARG", arg);
        child.setProcessEnvironment(env);
        child.start(
            QFileInfo("/proc/self/exe").symLinkTarget(), { "--gtest_filter=LogSubProcess.*", arg });
        ASSERT_TRUE(child.waitForFinished(30000));
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
        EXPECT_EQ(QFileInfo::exists(log), written);
    }
}

TEST(AppDir, IsTheExecutablesFolderWithATrailingSlash)
{
    const QString dir = AppDir();
    ASSERT_TRUE(dir.endsWith('/'));
    EXPECT_EQ(QFileInfo(dir).canonicalFilePath() + "/",
        QFileInfo(QFileInfo("/proc/self/exe").symLinkTarget()).canonicalPath() + "/");
}

// fd 1 redirected for the length of one call.
class StdoutRedirect {
public:
    explicit StdoutRedirect(int fd)
    {
        std::fflush(stdout);
        FSaved = ::dup(1);
        if (fd >= 0)
            ::dup2(fd, 1);
        else
            ::close(1);
    }
    ~StdoutRedirect()
    {
        ::dup2(FSaved, 1);
        ::close(FSaved);
    }

private:
    int FSaved = -1;
};

// Scripts read the lines with Unix tools: every line ends in LF alone.
TEST(WriteStdout, WritesUtf8WithUnixLineEndsAndSurvivesAGoneOrClosedOutput)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("out.txt");
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    {
        StdoutRedirect redirect(f.handle());
        WriteStdout("NOTE: one\r\n      two\r\n");
        WriteStdout(QString::fromUtf8("OK /tmp/caf\xc3\xa9.png\r\n"));
        WriteStdout(QString());
    }
    f.close();
    EXPECT_EQ(ReadAll(out), "NOTE: one\n      two\nOK /tmp/caf\xc3\xa9.png\n");

    // A reader that has gone away: the write fails, the process lives on, and
    // no SIGPIPE is left pending for later.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    {
        StdoutRedirect redirect(fds[1]);
        WriteStdout("OK x\r\n");
    }
    ::close(fds[1]);
    sigset_t pending;
    sigemptyset(&pending);
    ASSERT_EQ(::sigpending(&pending), 0);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));

    {
        StdoutRedirect redirect(-1);
        WriteStdout("nobody listens\r\n");
    }
}

TEST(MemorySnapshot, LineShapes)
{
    using platform::ProcessMemory;
    using platform::SystemMemory;
    constexpr uint64_t MiB = 1048576;
    const SystemMemory sys { 16302 * MiB + MiB - 1,
        5120 * MiB + MiB - 1 }; // truncated, not rounded
    const ProcessMemory proc { 402 * MiB, 377 * MiB + 5, 291 * MiB };
    EXPECT_EQ(MemorySnapshotLine("before capture", sys, proc),
        "mem[before capture] sysAvail=5120MB/16302MB procPeakWS=402MB procWS=377MB commit=291MB");
    EXPECT_EQ(MemorySnapshotLine("t", sys, std::nullopt), "mem[t] sysAvail=5120MB/16302MB ");
    EXPECT_EQ(MemorySnapshotLine("t", std::nullopt, proc),
        "mem[t] procPeakWS=402MB procWS=377MB commit=291MB");
    EXPECT_EQ(MemorySnapshotLine("t", std::nullopt, std::nullopt), "mem[t] ");
    EXPECT_EQ(MemorySnapshotLine("t", SystemMemory { 0, MiB - 1 }, std::nullopt),
        "mem[t] sysAvail=0MB/0MB ");

    // This machine has both sources.
    const QRegularExpression real(
        "^mem\\[after decode\\] sysAvail=[0-9]+MB/[1-9][0-9]*MB procPeakWS=[0-9]+MB "
        "procWS=[0-9]+MB commit=[0-9]+MB$");
    EXPECT_TRUE(real.match(MemorySnapshotLine("after decode")).hasMatch())
        << MemorySnapshotLine("after decode").toStdString();
    const auto s = platform::QuerySystemMemory();
    const auto p = platform::QueryProcessMemory();
    ASSERT_TRUE(s && p);
    EXPECT_LE(s->available, s->total);
    EXPECT_GT(p->resident, 0u);
    EXPECT_GE(p->peakResident, p->resident);
}

} // namespace
