// The address list: its lines, columns, comments and errors, and reading it.
#include "AddressList.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

struct ListRow {
    const char* name;
    QByteArray text;
    // "line url|path" per page, or the error's text
    QStringList pages;
    QString error;
};

QStringList Flatten(const std::vector<TBatchPage>& pages)
{
    QStringList out;
    for (const TBatchPage& p : pages)
        out << QStringLiteral("%1 %2|%3").arg(p.Line).arg(p.Url, p.OutPath);
    return out;
}

TEST(AddressList, Table)
{
    const ListRow rows[] = {
        { "one a line, completed as on the command line", "example.com\nhttp://a.org/x\n",
            { "1 https://example.com|", "2 http://a.org/x|" }, {} },
        { "no line end after the last", "a.org", { "1 https://a.org|" }, {} },
        { "blank lines and comments", "\n# all\n   \n\t# indented comment\na.org\n\n",
            { "5 https://a.org|" }, {} },
        { "a fragment is no comment", "a.org/#top\n", { "1 https://a.org/#top|" }, {} },
        { "second column, blanks inside kept", "a.org   out/my page.png  \n",
            { "1 https://a.org|out/my page.png" }, {} },
        { "tab as separator", "a.org\tx.png\n", { "1 https://a.org|x.png" }, {} },
        { "CR LF and a byte order mark",
            "\xEF\xBB\xBF"
            "a.org\r\nb.org x.png\r\n",
            { "1 https://a.org|", "2 https://b.org|x.png" }, {} },
        { "local hosts and files", "localhost:8080/a\n/tmp/a.html\n",
            { "1 http://localhost:8080/a|", "2 file:///tmp/a.html|" }, {} },
        { "UTF-8 host",
            "b\xC3\xBC"
            "cher.de\n",
            { QString::fromUtf8("1 https://b\xC3\xBC"
                                "cher.de|") },
            {} },
        { "a bad address names its line", "a.org\n\nftp://x.org\n", {},
            "urls.txt: line 3: \"ftp://x.org\" is not an address" },
        { "a bad port", "a.org:99999\n", {},
            "urls.txt: line 1: \"a.org:99999\" is not an address" },
        { "a control character shown as ?", "a\x01.org\n", {},
            "urls.txt: line 1: \"a?.org\" is not an address" },
        { "a password is not repeated", "ftp://u:secret@x.org\n", {},
            "urls.txt: line 1: \"ftp://u:***@x.org\" is not an address" },
        { "invalid UTF-8", "a.org\nb\xFF.org\n", {}, "urls.txt: line 2: not UTF-8 text" },
        { "a NUL byte", QByteArray("a.org\nb.org\0x\n", 13), {},
            "urls.txt: line 2: not UTF-8 text" },
    };
    for (const ListRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<TBatchPage> pages;
        QString error;
        const bool ok = ParseAddressList(row.text, QStringLiteral("urls.txt"), pages, error);
        EXPECT_EQ(ok, row.error.isEmpty());
        if (ok)
            EXPECT_EQ(Flatten(pages), row.pages);
        else
            EXPECT_EQ(error, row.error);
    }
}

TEST(AddressList, ReadsFilesAndNamesThemInErrors)
{
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("urls.txt"));
    QFile file(list);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# nightly\na.org\nb.org b.png\n");
    file.close();

    std::vector<TBatchPage> pages;
    QString error;
    ASSERT_TRUE(ReadAddressList(list, pages, error)) << error.toStdString();
    EXPECT_EQ(Flatten(pages), (QStringList { "2 https://a.org|", "3 https://b.org|b.png" }));

    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("# only comments\n\n");
    file.close();
    pages.clear();
    EXPECT_FALSE(ReadAddressList(list, pages, error));
    EXPECT_EQ(error, list + ": no address in the list");

    EXPECT_FALSE(ReadAddressList(dir.path(), pages, error)); // a folder is no list
    EXPECT_TRUE(error.startsWith(dir.path() + ": ")) << error.toStdString();
    EXPECT_FALSE(ReadAddressList(dir.filePath(QStringLiteral("missing.txt")), pages, error));
    EXPECT_TRUE(error.startsWith(dir.filePath(QStringLiteral("missing.txt")) + ": "))
        << error.toStdString();
}

// "-" is standard input, named so in errors.
TEST(AddressList, ReadsStandardInput)
{
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("stdin.txt"));
    QFile file(list);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a.org\nb.org c.png\n");
    file.close();
    ASSERT_TRUE(std::freopen(QFile::encodeName(list).constData(), "r", stdin));
    std::vector<TBatchPage> pages;
    QString error;
    ASSERT_TRUE(ReadAddressList(QStringLiteral("-"), pages, error)) << error.toStdString();
    EXPECT_EQ(Flatten(pages), (QStringList { "1 https://a.org|", "2 https://b.org|c.png" }));
    // At its end, standard input is an empty list.
    pages.clear();
    EXPECT_FALSE(ReadAddressList(QStringLiteral("-"), pages, error));
    EXPECT_EQ(error, "standard input: no address in the list");
}

// The command line's addresses come first and are checked as the list's are.
TEST(AddressList, CollectsCommandLineThenList)
{
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("urls.txt"));
    QFile file(list);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("c.org\n");
    file.close();
    std::vector<TBatchPage> pages;
    QString error;
    ASSERT_TRUE(CollectPages({ "https://a.org", "https://b.org" }, list, pages, error));
    EXPECT_EQ(Flatten(pages),
        (QStringList { "0 https://a.org|", "0 https://b.org|", "1 https://c.org|" }));

    pages.clear();
    EXPECT_FALSE(CollectPages({ "https://a.org", "https://bad host" }, QString(), pages, error));
    EXPECT_EQ(error, "\"https://bad host\" is not an address");
}

} // namespace
