// Base64 decoding of captures and the whole-or-nothing file write.
#include "Bytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// An empty result means either an empty file or one that could not be opened. The tests below
// compare with non-empty contents, so a missing file fails them too.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hidden matters here: the temporaries looked for start with a dot, as in ".shot.png.tmp-...", and
// would be left out without it. QDir sorts by name, ignoring case, so the tests can compare with a
// list in fixed order.
QStringList Entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

TEST(DecodeBase64Bytes, StandardBase64OrNothing)
{
    // Refused text and empty text both give an empty array, so a caller cannot tell them apart by
    // the bytes. In the third row "AAEC" gives 00 01 02 and "/+8=" gives ff ef; the length 5 is
    // spelled out because the leading zero byte would end a C string at once.
    const std::pair<QByteArray, QByteArray> rows[] = {
        { "aGVsbG8=", "hello" },
        { "YQ==", "a" },
        { "AAEC/+8=", QByteArray("\x00\x01\x02\xff\xef", 5) },
        { "", "" },
        { "aGVsbG8", "" }, // unpadded
        { "a", "" }, // a cut-off text
        { "aGVsbG8=a", "" },
        { "aGVs*G8=", "" }, // invalid character
        { "aGVs bG8=", "" },
        { "aGVsbG8=\n", "" },
        { "aGVsbG8==", "" },
        { "aGVsbG8=aGVs", "" }, // data after the padding
        { "AAEC_-8=", "" }, // the URL alphabet is not standard base64
        { "====", "" },
    };
    for (const auto& [text, bytes] : rows)
        EXPECT_EQ(DecodeBase64Bytes(text), bytes) << text.toStdString();

    // A capture-sized text comes back byte for byte.
    QByteArray big(3 * 1024 * 1024 + 1, Qt::Uninitialized);
    // The fixed seed gives the same bytes on each run. 3145729 bytes is one more than a multiple
    // of three, so the encoded text has 4194308 characters and ends in "==".
    QRandomGenerator rng(7);
    for (char& c : big)
        c = static_cast<char>(rng.generate());
    EXPECT_EQ(DecodeBase64Bytes(big.toBase64()), big);
}

// Against Qt's strict decoder, on whole groups of four: short texts of the
// characters that matter (the alphabet's ends, padding, bytes outside it) in
// every place, and capture-like texts with one character changed.
TEST(DecodeBase64Bytes, AgreesWithQtOnEveryPlaceOfPaddingAndBadCharacters)
{
    // Without the abort flag Qt skips characters outside the alphabet and decodes the rest. A
    // status other than Ok is turned into an empty array, the same answer DecodeBase64Bytes gives
    // for a refusal, so the two can be compared directly.
    const auto qt = [](const QByteArray& text) {
        auto decoded = QByteArray::fromBase64Encoding(
            text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        return decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok ? decoded.decoded
                                                                              : QByteArray();
    };
    // The length 17 keeps the zero byte and the two bytes after it in the set; without it the
    // array would end at the zero.
    const QByteArray pieces("AZaz09+/=-_. \n\0\x80\xff", 17);
    QRandomGenerator rng(11);
    for (int i = 0; i < 200000; ++i) {
        // bounded(3) gives 0 to 2, so the text has 4, 8 or 12 characters.
        QByteArray text(4 * (1 + rng.bounded(3)), Qt::Uninitialized);
        for (char& c : text)
            c = pieces[rng.bounded(pieces.size())];
        // ASSERT ends the test at the first difference instead of printing up to 200000 of them.
        // The text is shown in hex because it may hold zero and non-ASCII bytes.
        ASSERT_EQ(DecodeBase64Bytes(text), qt(text)) << text.toHex().toStdString();
    }
    for (int i = 0; i < 2000; ++i) {
        // Lengths from 1 to 300 cover the three endings: no padding, one '=' and two.
        QByteArray bytes(1 + rng.bounded(300), Qt::Uninitialized);
        for (char& c : bytes)
            c = static_cast<char>(rng.generate());
        QByteArray text = bytes.toBase64();
        ASSERT_EQ(DecodeBase64Bytes(text), bytes);
        // The new character may be a valid one, or even the one already there, so the changed text
        // can still decode. That is why the next check asks Qt for the verdict instead of
        // expecting a refusal.
        text[rng.bounded(text.size())] = pieces[rng.bounded(pieces.size())];
        ASSERT_EQ(DecodeBase64Bytes(text), qt(text)) << text.toStdString();
    }
}

// GoogleTest builds a new fixture for each test, so each starts with an empty folder of its own,
// which QTemporaryDir deletes afterwards.
class SaveBytes : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test writes to paths built from
    // a folder that was not created.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(SaveBytes, WritesTheWholeFileAndReplacesAnOldOne)
{
    const QString target = Path("shot.png");
    const QByteArray first(1000000, 'a');
    ASSERT_TRUE(SaveBytesToFile(first, target));
    EXPECT_EQ(ReadAll(target), first);
    // Much shorter than the first content: any tail of the old file left in place would show.
    const QByteArray second("short");
    ASSERT_TRUE(SaveBytesToFile(second, target));
    EXPECT_EQ(ReadAll(target), second);
    EXPECT_EQ(Entries(dir.path()), QStringList { "shot.png" }); // no temporary left behind

    // The usual mode for a new file (umask applies), not a private 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    // With a umask of 022 this expects 0644. umask can only be read by setting it, hence the pair
    // of calls above that puts it back. The file has been replaced once by now, so the mode has to
    // survive that as well.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(SaveBytes, FailsWithoutLeavingAnything)
{
    const QString old = Path("old.png");
    ASSERT_TRUE(SaveBytesToFile("old bytes", old));

    struct Row {
        const char* what;
        QByteArray bytes;
        QString path;
    };
    QDir(dir.path()).mkdir("a-folder");
    // Empty bytes count as a failure of their own, even where the target could be written, so an
    // empty result from a failed decode cannot wipe an old file.
    const Row rows[] = {
        { "empty bytes over an old file", {}, old },
        { "empty bytes", {}, Path("new.png") },
        { "missing folder", "data", Path("no-such-folder/x.png") },
        { "target is a folder", "data", Path("a-folder") },
        { "empty path", "data", QString() },
    };
    for (const Row& r : rows) {
        EXPECT_FALSE(SaveBytesToFile(r.bytes, r.path)) << r.what;
        // The exact list catches a new target, a leftover temporary and a created "no-such-folder"
        // alike. The next line looks inside the folder that served as a target.
        EXPECT_EQ(Entries(dir.path()), (QStringList { "a-folder", "old.png" })) << r.what;
        EXPECT_TRUE(Entries(Path("a-folder")).isEmpty()) << r.what;
        EXPECT_EQ(ReadAll(old), "old bytes") << r.what;
    }
}

TEST_F(SaveBytes, AReadOnlyFolderRefusesAndKeepsTheOldFile)
{
    // Permission bits do not hold root back, so the refusal expected below would not happen.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const QString target = Path("ro/x.png");
    ASSERT_TRUE(QDir(dir.path()).mkdir("ro"));
    ASSERT_TRUE(SaveBytesToFile("old", target));
    // Only the folder loses its write permission, after the old file is in place; x.png itself
    // stays writable. The refusal therefore also shows that the write does not fall back on
    // overwriting the file in place.
    ASSERT_EQ(::chmod(QFile::encodeName(Path("ro")).constData(), 0555), 0);
    // EXPECT lets the test go on after a failure, so the chmod below still runs; without it the
    // temporary folder could not be emptied.
    EXPECT_FALSE(SaveBytesToFile("new", target));
    ::chmod(QFile::encodeName(Path("ro")).constData(), 0755);
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_EQ(Entries(Path("ro")), QStringList { "x.png" });
}

// What the target already is decides what a write may do: a link leads to
// the file written, anything but a writable regular file is refused, with a
// reason, and stays as it was.
TEST_F(SaveBytes, FollowsLinksAndRefusesWhatIsNoPlainWritableFile)
{
    // Returns a QByteArray that converts to the const char* of the system calls; the temporary
    // lives until the end of the statement, long enough for each call.
    const auto path = [&](const char* name) { return QFile::encodeName(Path(name)); };
    ASSERT_TRUE(SaveBytesToFile("old", Path("real.png")));
    ASSERT_EQ(::symlink("real.png", path("link.png")), 0);
    // The link's target does not exist yet, so a write through it has to create new-here.png
    // beside it.
    ASSERT_EQ(::symlink("new-here.png", path("dangling.png")), 0);
    ASSERT_EQ(::mkfifo(path("fifo"), 0644), 0);
    ASSERT_EQ(::symlink("fifo", path("to-fifo.png")), 0);
    ASSERT_EQ(::symlink("/dev/null", path("to-null.png")), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    ASSERT_TRUE(SaveBytesToFile("kept", Path("readonly.png")));
    ASSERT_EQ(::chmod(path("readonly.png"), 0444), 0);
    ASSERT_TRUE(SaveBytesToFile("old", Path("private.png")));
    ASSERT_EQ(::chmod(path("private.png"), 0600), 0);
    // A link to itself, which the system gives up resolving.
    ASSERT_EQ(::symlink("loop.png", path("loop.png")), 0);
    const bool root = ::geteuid() == 0; // root may write a read-only file

    struct Row {
        const char* name;
        const char* written; // the file that gets the bytes; empty: refused
        const char* reason;
    } rows[] = {
        { "link.png", "real.png", "" },
        { "dangling.png", "new-here.png", "" },
        { "fifo", "", "Not a regular file" },
        { "to-fifo.png", "", "Not a regular file" },
        { "to-null.png", "", "Not a regular file" },
        { "folder", "", "Is a directory" },
        { "readonly.png", root ? "readonly.png" : "", "Permission denied" },
        { "private.png", "private.png", "" },
        { "loop.png", "", "Too many levels of symbolic links" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString reason;
        const bool ok = SaveBytesToFile("new", Path(row.name), &reason);
        EXPECT_EQ(ok, *row.written != 0);
        if (ok)
            EXPECT_EQ(ReadAll(Path(row.written)), "new");
        else
            EXPECT_EQ(reason, row.reason);
    }
    // Links stay links, the FIFO a FIFO, the read-only file unchanged.
    for (const char* link : { "link.png", "dangling.png", "to-fifo.png", "to-null.png" })
        EXPECT_TRUE(QFileInfo(Path(link)).isSymLink()) << link;
    struct stat st { };
    ASSERT_EQ(::lstat(path("fifo"), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    if (!root) {
        EXPECT_EQ(ReadAll(Path("readonly.png")), "kept");
    }
    ASSERT_EQ(::stat(path("private.png"), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the replaced file's mode is kept";
    for (const QString& name : Entries(dir.path()))
        EXPECT_FALSE(name.contains(".tmp-")) << name.toStdString();
}

TEST_F(SaveBytes, RemovesTheTemporaryOfAnEndedWriterOnly)
{
    // The child ends at once and is waited for, which leaves the id of a process that is gone.
    // Without waitpid it would remain as a zombie, whose id still counts as existing. _exit keeps
    // the child from running the exit handlers it shares with the parent.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // This must give the same eight hex digits that mark this machine in a temporary's name; if
    // the two computations drift apart, deadHere is no longer recognised as local and stays. The
    // cast keeps host bytes above 127 from being sign-extended.
    uint32_t hash = 2166136261u;
    for (const char* c = host; *c; ++c)
        hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
    const QString here = QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0'));
    const QString dead = QStringLiteral(".shot.png.tmp-%1-0").arg(ended);
    const QString deadHere = QStringLiteral(".b.png.tmp-%1-1.%2").arg(ended).arg(here);
    // The parent process is still running, so its id stands for a writer at work.
    const QString alive = QStringLiteral(".shot.png.tmp-%1-0").arg(::getppid());
    const QString other = QStringLiteral(".notes.tmp-x"); // not one of ours
    // Another machine's writer in a shared folder: its process id means nothing here.
    const QString elsewhere = QStringLiteral(".a.png.tmp-%1-0.zzzzzzzz").arg(ended);
    for (const QString& name : { dead, deadHere, alive, other, elsewhere }) {
        QFile f(Path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("half");
    }
    // The target is next.png, while the leftovers belong to other names: one write clears the
    // folder of what ended writers left for other targets too.
    ASSERT_TRUE(SaveBytesToFile("new", Path("next.png")));
    EXPECT_EQ(Entries(dir.path()), (QStringList { elsewhere, other, alive, "next.png" }));
}

TEST_F(SaveBytes, NumberedNamesAreClaimedOncePerCaller)
{
    const QString stem = Path("shot_1");
    // A claim creates the file, which is how the second call knows that the first name is taken
    // and moves on to "_2".
    EXPECT_EQ(ClaimNumberedFile(stem, ".png"), stem + ".png");
    EXPECT_EQ(ClaimNumberedFile(stem, ".png"), stem + "_2.png");

    // Callers at the same moment each get a name of their own.
    std::vector<QString> claimed(16);
    std::vector<std::thread> threads;
    // The vector has its full size already, so the references stay valid. Each thread writes its
    // own slot and the slots are read after the joins, so no lock is needed.
    for (QString& slot : claimed)
        threads.emplace_back([&slot, &stem] { slot = ClaimNumberedFile(stem, ".png"); });
    for (std::thread& t : threads)
        t.join();
    QStringList names(claimed.begin(), claimed.end());
    names.removeDuplicates();
    EXPECT_EQ(names.size(), 16);
    EXPECT_FALSE(names.contains(QString()));
    // Two claims from the start and sixteen from the threads make 18 files.
    EXPECT_EQ(Entries(dir.path()).size(), 18);
}

} // namespace
