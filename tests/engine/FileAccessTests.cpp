// Which local files a file:// page may read, by the paths the file system
// resolves: the names that look inside but lead out, and the other way round.
#include "FileAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(FileAccess, OnlyWhatResolvesUnderThePagesFolderOrAGivenOne)
{
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    for (const char* folder : { "site/sub", "site2", "given", "secret" })
        ASSERT_TRUE(QDir(root).mkpath(QString::fromLatin1(folder)));
    ASSERT_EQ(::symlink(QFile::encodeName(root + "/secret").constData(),
                  QFile::encodeName(root + "/site/door").constData()),
        0);
    ASSERT_EQ(::symlink(QFile::encodeName(root + "/site").constData(),
                  QFile::encodeName(root + "/alias").constData()),
        0);
    const QString f = "file://" + root;
    TFileAccess access;
    access.SetPage(f + "/alias/page.html"); // the folder as it resolves
    access.SetExtraFolders({ root + "/given/" });
    EXPECT_EQ(access.Folders(), (QStringList { root + "/site", root + "/given" }));

    const std::pair<QString, bool> rows[] = {
        { f + "/site/page.html", true },
        { f + "/site/sub/a%20b.png", true },
        { f + "/site/missing/x.png", true }, // fails as missing, not as refused
        { f + "/site", true },
        { f + "/alias/sub/x", true },
        { f + "/given/x.css", true },
        { f + "/site2/x", false }, // a name that merely begins like the folder
        { f + "/site/../secret/x", false },
        { f + "/site/%2e%2e/secret/x", false },
        { f + "/site/door/x", false }, // a link inside that leads out
        { f + "/secret/x", false },
        { "file:///etc/passwd", false },
        { "file://otherhost" + root + "/site/x", false },
        { "file://localhost" + root + "/site/x", true },
        { "http://a/site/x", false },
        { "", false },
    };
    for (const auto& [url, allowed] : rows)
        EXPECT_EQ(access.Allows(url), allowed) << url.toStdString();

    // A folder's own address is its folder; a web page has none of its own.
    access.SetPage(f + "/site/sub/");
    EXPECT_EQ(access.Folders().first(), root + "/site/sub");
    access.SetPage("https://a/");
    EXPECT_EQ(access.Folders(), QStringList { root + "/given" });
    EXPECT_FALSE(access.Allows(f + "/site/page.html"));
}

} // namespace
