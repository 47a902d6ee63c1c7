// Output names made from addresses, and the plan that keeps them apart.
#include "OutputNames.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {

TEST(MadeOutputName, Table)
{
    const std::pair<QString, QString> rows[] = {
        { "https://example.com/docs/intro", "example.com_docs_intro.png" },
        { "https://example.com/", "example.com.png" },
        { "https://example.com", "example.com.png" },
        { "https://Example.COM/Docs/", "example.com_Docs.png" }, // the host's case is no difference
        { "http://localhost:8080/a/b.html", "localhost_8080_a_b.html.png" },
        { "https://a.org/search?q=cats&page=2", "a.org_search_q_cats_page_2.png" },
        { "https://a.org/app#/settings", "a.org_app_settings.png" },
        { "https://a.org/caf%C3%A9%20menu", QString::fromUtf8("a.org_caf\xC3\xA9_menu.png") },
        { "https://a.org/%2e%2e%2f%2e%2e%2fetc%2fpasswd", "a.org_.._.._etc_passwd.png" },
        { "https://a.org/a%00b%0Ac", "a.org_a_b_c.png" },
        { "https://a.org/x%E2%80%AEgnp.exe", "a.org_x_gnp.exe.png" }, // right-to-left override
        { "https://user:secret@a.org/x", "a.org_x.png" },
        { "file:///tmp/site/a.html", "file_tmp_site_a.html.png" },
        { "about:blank", "about_blank.png" },
        { "data:text/html,<p>hi</p>", "data_text_html_p_hi_p.png" },
        { "http://[::1]:8080/", "1_8080.png" },
        { "https://b\u00fccher.de/\u65e5\u672c", "b\u00fccher.de_\u65e5\u672c.png" },
    };
    for (const auto& [url, name] : rows)
        EXPECT_EQ(MadeOutputName(url), name) << url.toStdString();
}

// Whatever the address, the name is one safe file name of bounded length.
TEST(MadeOutputName, AlwaysSafe)
{
    const QString nasty[] = {
        "https://.hidden/",
        "https://-rf/",
        "file:///",
        "https://a.org/" + QString(400, u'x'),
        "https://a.org/" + QString(150, QChar(0x65E5)), // 3 bytes each in UTF-8
        "https://a.org/"
            + QString::fromUcs4(U"\U0001F600").repeated(100), // 4 bytes, surrogate pairs
        "https://a.org/%F0%9F%98",
        "https://a.org/%FF%FE",
        "data:,%2F%2F%2F",
        "https://a.org/\t\r\n/..",
    };
    QSet<QString> seen;
    for (const QString& url : nasty) {
        SCOPED_TRACE(url.left(60).toStdString());
        const QString name = MadeOutputName(url);
        EXPECT_TRUE(name.endsWith(".png"));
        EXPECT_FALSE(name.startsWith('.'));
        EXPECT_FALSE(name.startsWith('-'));
        EXPECT_FALSE(name.contains('/'));
        for (const QChar c : name)
            EXPECT_FALSE(
                c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Format);
        // Room for a hash, a counter and the temporary name of an atomic write.
        EXPECT_LE(name.toUtf8().size(), kMaxStemBytes + 9 + 4);
        EXPECT_FALSE(name.contains(QChar(0xFFFD)));
        seen.insert(name);
    }
    EXPECT_EQ(MadeOutputName("file:///"), "file.png");
    // A cut name carries its address's hash: two long addresses stay apart.
    const QString a = "https://a.org/" + QString(300, u'x') + "/1";
    const QString b = "https://a.org/" + QString(300, u'x') + "/2";
    EXPECT_NE(MadeOutputName(a), MadeOutputName(b));
    EXPECT_TRUE(MadeOutputName(a).endsWith("-" + AddressHash(a) + ".png"));
    EXPECT_EQ(AddressHash(a), AddressHash(a));
    EXPECT_EQ(AddressHash(a).size(), 8);
}

std::vector<TBatchPage> Pages(const std::vector<std::pair<QString, QString>>& rows)
{
    std::vector<TBatchPage> pages;
    int line = 0;
    for (const auto& [url, out] : rows)
        pages.push_back(TBatchPage { url, out, ++line });
    return pages;
}

TEST(PlanOutputPaths, KeepsEveryPageApart)
{
    const QString a1 = "https://a.org/docs", a2 = "https://a.org/docs/", a3 = "https://A.org/docs";
    const auto pages = Pages({
        { "https://b.org/", "" }, // 1
        { a1, "" }, // 2: three different addresses that read alike
        { a2, "" }, // 3
        { a3, "" }, // 4
        { "https://b.org/", "" }, // 5: the same address again
        { "https://c.org/", "" }, // 6: its name is a list line's path
        { "https://d.org/", "c.org.png" }, // 7
        { "https://e.org/", "/abs/e.png" }, // 8
        { "https://f.org/x", "sub/" }, // 9: a folder for the made name
    });
    QStringList paths;
    QString error;
    ASSERT_TRUE(PlanOutputPaths(pages, "out", "urls.txt", paths, error)) << error.toStdString();
    const QStringList expected = {
        "out/b.org.png",
        "out/a.org_docs-" + AddressHash(a1) + ".png",
        "out/a.org_docs-" + AddressHash(a2) + ".png",
        "out/a.org_docs-" + AddressHash(a3) + ".png",
        "out/b.org-2.png",
        "out/c.org-2.png",
        "out/c.org.png",
        "/abs/e.png",
        "out/sub/f.org_x.png",
    };
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(QSet<QString>(paths.begin(), paths.end()).size(), paths.size());

    // The same list gives the same names in every run.
    QStringList again;
    ASSERT_TRUE(PlanOutputPaths(pages, "out", "urls.txt", again, error));
    EXPECT_EQ(again, paths);
}

TEST(PlanOutputPaths, TwoLinesWithOneFileAreAnError)
{
    const auto pages = Pages({ { "https://a.org/", "x.png" }, { "https://b.org/", "" },
        { "https://c.org/", "./sub/../x.png" } });
    QStringList paths;
    QString error;
    EXPECT_FALSE(PlanOutputPaths(pages, "out", "urls.txt", paths, error));
    EXPECT_EQ(error, "urls.txt: line 3: the output path \"./sub/../x.png\" is line 1's as well");
}

// A made name equal to "-2" of another keeps counting, in list order.
TEST(PlanOutputPaths, CountingPastTakenNames)
{
    const auto pages = Pages({ { "https://a.org/", "" }, { "https://a.org/", "" },
        { "https://z.org/", "a.org-2.png" } });
    QStringList paths;
    QString error;
    ASSERT_TRUE(PlanOutputPaths(pages, "", "urls.txt", paths, error));
    EXPECT_EQ(paths, (QStringList { "a.org.png", "a.org-3.png", "a.org-2.png" }));
}

} // namespace
