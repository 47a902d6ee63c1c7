// Base64 decoding of captures and the whole-or-nothing file write.
#include "Bytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList Entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

TEST(DecodeBase64Bytes, StandardBase64OrNothing)
{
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
    QRandomGenerator rng(7);
    for (char& c : big)
        c = static_cast<char>(rng.generate());
    EXPECT_EQ(DecodeBase64Bytes(big.toBase64()), big);
}

class SaveBytes : public ::testing::Test {
protected:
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
    const QByteArray second("short");
    ASSERT_TRUE(SaveBytesToFile(second, target));
    EXPECT_EQ(ReadAll(target), second);
    EXPECT_EQ(Entries(dir.path()), QStringList { "shot.png" }); // no temporary left behind

    // The usual mode for a new file (umask applies), not a private 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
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
    const Row rows[] = {
        { "empty bytes over an old file", {}, old },
        { "empty bytes", {}, Path("new.png") },
        { "missing folder", "data", Path("no-such-folder/x.png") },
        { "target is a folder", "data", Path("a-folder") },
        { "empty path", "data", QString() },
    };
    for (const Row& r : rows) {
        EXPECT_FALSE(SaveBytesToFile(r.bytes, r.path)) << r.what;
        EXPECT_EQ(Entries(dir.path()), (QStringList { "a-folder", "old.png" })) << r.what;
        EXPECT_TRUE(Entries(Path("a-folder")).isEmpty()) << r.what;
        EXPECT_EQ(ReadAll(old), "old bytes") << r.what;
    }
}

TEST_F(SaveBytes, AReadOnlyFolderRefusesAndKeepsTheOldFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const QString target = Path("ro/x.png");
    ASSERT_TRUE(QDir(dir.path()).mkdir("ro"));
    ASSERT_TRUE(SaveBytesToFile("old", target));
    ASSERT_EQ(::chmod(QFile::encodeName(Path("ro")).constData(), 0555), 0);
    EXPECT_FALSE(SaveBytesToFile("new", target));
    ::chmod(QFile::encodeName(Path("ro")).constData(), 0755);
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_EQ(Entries(Path("ro")), QStringList { "x.png" });
}

} // namespace
