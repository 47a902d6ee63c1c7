// The command line: the parser's table, address completion, help forms and
// the usage text.
#include "Types.h"
#include "UsageText.h"

#include <gtest/gtest.h>

namespace {

struct ParseRow {
    QStringList args;
    bool ok;
    QString url;
    int32_t width, height, waitMs;
    bool fullPage, autoMode;
    QString outPath;
};

// Defaults, for rows that change only a field or two.
constexpr int32_t W = 1440, H = 900, T = 1500;

const ParseRow kParseRows[] = {
    { {}, true, "", W, H, T, true, false, "" },
    { { "--shot", "example.com" }, true, "https://example.com", W, H, T, true, true, "" },
    { { "--shot", "https://x.org/a?b" }, true, "https://x.org/a?b", W, H, T, true, true, "" },
    { { "--shot", "  example.com " }, true, "https://example.com", W, H, T, true, true, "" },
    { { "--shot", "C:\\pages\\a.html" }, true, "file:///C:/pages/a.html", W, H, T, true, true, "" },
    { { "--shot", "//srv/share/a.html" }, true, "file://///srv/share/a.html", W, H, T, true, true,
        "" },
    { { "--shot", "\\\\srv\\share" }, true, "https://\\\\srv\\share", W, H, T, true, true, "" },
    { { "--shot", "HTTPS://X.ORG" }, true, "https://HTTPS://X.ORG", W, H, T, true, true, "" },
    { { "--shot", "   " }, false, "", W, H, T, true, true, "" },
    { { "--shot", "" }, false, "", W, H, T, true, true, "" },
    { { "--shot" }, false, "", W, H, T, true, false, "" },
    { { "--shot", "a.com", "--shot", "b.com" }, true, "https://b.com", W, H, T, true, true, "" },
    { { "--shot", "a.com", "--out", "--width", "--viewport-only" }, true, "https://a.com", W, H, T,
        false, true, "--width" },
    { { "--out", " x y.png " }, true, "", W, H, T, true, false, " x y.png " },
    // Numbers: blanks, sign, hexadecimal, whole value, 32-bit range, then the clamp.
    { { "--width", "800" }, true, "", 800, H, T, true, false, "" },
    { { "--width", "50" }, true, "", 200, H, T, true, false, "" },
    { { "--width", "9000" }, true, "", 8000, H, T, true, false, "" },
    { { "--width", "abc" }, true, "", W, H, T, true, false, "" },
    { { "--width", "$400" }, true, "", 1024, H, T, true, false, "" },
    { { "--width", "0x400" }, true, "", 1024, H, T, true, false, "" },
    { { "--width", "0X400" }, true, "", W, H, T, true, false, "" },
    { { "--width", "$" }, true, "", W, H, T, true, false, "" },
    { { "--width", "0x" }, true, "", W, H, T, true, false, "" },
    { { "--width", "  +1000" }, true, "", 1000, H, T, true, false, "" },
    { { "--width", "1000 " }, true, "", W, H, T, true, false, "" },
    { { "--width", "10px" }, true, "", W, H, T, true, false, "" },
    { { "--width", "+-1000" }, true, "", W, H, T, true, false, "" },
    { { "--width", "" }, true, "", W, H, T, true, false, "" },
    { { "--width", "-2147483648" }, true, "", 200, H, T, true, false, "" },
    { { "--width", "-2147483649" }, true, "", W, H, T, true, false, "" },
    { { "--width", "2147483648" }, true, "", W, H, T, true, false, "" },
    { { "--width", "$7FFFFFFF" }, true, "", 8000, H, T, true, false, "" },
    { { "--width", "$80000000" }, true, "", W, H, T, true, false, "" },
    { { "--width", "-$10" }, true, "", 200, H, T, true, false, "" },
    { { "--width", "\xd9\xa3\xd9\xa0\xd9\xa0" }, true, "", W, H, T, true, false,
        "" }, // Arabic digits
    { { "--width", "800", "--width", "abc" }, true, "", 800, H, T, true, false, "" },
    { { "--width" }, false, "", W, H, T, true, false, "" },
    { { "--height", "300" }, true, "", W, 300, T, true, false, "" },
    { { "--height", "10000" }, true, "", W, 8000, T, true, false, "" },
    { { "--wait", "-5" }, true, "", W, H, 0, true, false, "" },
    { { "--wait", "70000" }, true, "", W, H, 60000, true, false, "" },
    { { "--wait", "0" }, true, "", W, H, 0, true, false, "" },
    { { "--viewport-only" }, true, "", W, H, T, false, false, "" },
    { { "--single-process" }, true, "", W, H, T, true, false, "" },
    { { "--single-process", "--multi-process", "--no-sandbox", "--hide-window" }, true, "", W, H, T,
        true, false, "" },
    { { "--log-full-urls", "--allow-file-access", "/srv/a", "--allow-file-access", "--out" }, true,
        "", W, H, T, true, false, "" },
    { { "--allow-file-access" }, false, "", W, H, T, true, false, "" },
    { { "--allow-file-access", "" }, false, "", W, H, T, true, false, "" },
    // Everything else is a bad argument.
    { { "--scale", "2" }, false, "", W, H, T, true, false, "" },
    { { "--scale" }, false, "", W, H, T, true, false, "" },
    { { "--mobile" }, false, "", W, H, T, true, false, "" },
    { { "--foo" }, false, "", W, H, T, true, false, "" },
    { { "example.com" }, false, "", W, H, T, true, false, "" },
    { { "--WIDTH", "800" }, false, "", W, H, T, true, false, "" },
    { { "--width=800" }, false, "", W, H, T, true, false, "" },
    { { "--help" }, false, "", W, H, T, true, false, "" },
    { { "-h" }, false, "", W, H, T, true, false, "" },
    { { "/?" }, false, "", W, H, T, true, false, "" },
};

TEST(ParseCommandLine, Table)
{
    for (const ParseRow& row : kParseRows) {
        SCOPED_TRACE(("args: [" + row.args.join("] [") + "]").toStdString());
        TShotOptions o;
        const bool ok = ParseCommandLine(o, row.args);
        ASSERT_EQ(ok, row.ok);
        if (!ok)
            continue; // the record is not used then
        EXPECT_EQ(o.Url, row.url);
        EXPECT_EQ(o.Width, row.width);
        EXPECT_EQ(o.Height, row.height);
        EXPECT_EQ(o.WaitMs, row.waitMs);
        EXPECT_EQ(o.FullPage, row.fullPage);
        EXPECT_EQ(o.AutoMode, row.autoMode);
        EXPECT_EQ(o.OutPath, row.outPath);
        EXPECT_EQ(o.MaxPageHeight, 30000);
    }
}

TEST(NormalizeUrl, Table)
{
    const std::pair<QString, QString> rows[] = {
        { "", "" },
        { "   ", "" },
        { "  about:blank  ", "about:blank" },
        { "\t\r\n example.com\x01\x7f", "https://example.com" },
        { QString::fromUtf8("\xc2\xa0x.org\xe2\x80\x83"),
            "https://x.org" }, // no-break and em spaces
        { "ab", "https://ab" },
        { "http://a.b/c", "http://a.b/c" },
        { "https://a.b", "https://a.b" },
        { "file:///tmp/a.html", "file:///tmp/a.html" },
        { "data:text/html,<p>hi</p>", "data:text/html,<p>hi</p>" },
        { "about:version", "about:version" },
        { "About:blank", "https://About:blank" },
        { "Http://a.b", "https://Http://a.b" },
        { "C:\\a\\b.html", "file:///C:/a/b.html" },
        { "1:\\x", "file:///1:/x" },
        { "C:\\", "file:///C:/" },
        { "C:", "https://C:" },
        { "C:/a.html", "https://C:/a.html" },
        { "//a", "file://///a" },
        { "//", "https:////" },
        { "/tmp/a b.html", "file:///tmp/a b.html" },
        { "/", "file:///" },
        { "\\\\srv\\x", "https://\\\\srv\\x" },
        { QString::fromUtf8("b\xc3\xbc"
                            "cher.de"),
            QString::fromUtf8("https://b\xc3\xbc"
                              "cher.de") },
        // This machine and the local network: plain http.
        { "localhost", "http://localhost" },
        { "LocalHost:3000/a?b", "http://LocalHost:3000/a?b" },
        { "127.0.0.1:8791/page.html", "http://127.0.0.1:8791/page.html" },
        { "192.168.1.20", "http://192.168.1.20" },
        { "[::1]:8080/", "http://[::1]:8080/" },
        { "user@10.0.0.1/x", "http://user@10.0.0.1/x" },
        { "localhost.example.com", "https://localhost.example.com" },
        { "1.2.3", "https://1.2.3" },
        { "256.1.1.1", "https://256.1.1.1" },
        { "https://127.0.0.1/", "https://127.0.0.1/" },
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(NormalizeUrl(in), out) << "input: [" << in.toStdString() << "]";
}

// Whether a typed address, once completed, can name a page at all.
TEST(IsValidAddress, Table)
{
    const std::pair<const char*, bool> rows[] = {
        { "ht!tp://", false },
        { "About:blank", false }, // the port is not a number
        { "Http://a.b", false }, // an empty port
        { "hello world", false },
        { "//", false },
        { "\\\\srv\\x", false },
        { "a.b:0", false },
        { "a.b:65536", false },
        { "[::1", false },
        { "example.com", true },
        { "localhost:65535/x", true },
        { "127.0.0.1:8791/page.html", true },
        { "[::1]:8080/", true },
        { "http://a-b_c.d/x y", true }, // the path is the page's business
        { "about:blank", true },
        { "/tmp/a b.html", true },
        { "data:text/html,<p>hi</p>", true },
    };
    for (const auto& [in, valid] : rows)
        EXPECT_EQ(IsValidAddress(NormalizeUrl(QString::fromUtf8(in))), valid) << in;
    EXPECT_TRUE(IsValidAddress(NormalizeUrl(QString::fromUtf8("b\xc3\xbc"
                                                              "cher.de"))));
    EXPECT_FALSE(IsValidAddress(QStringLiteral("ftp://a.b")));
}

TEST(IsHelpRequest, WholeArgumentsOnly)
{
    const std::pair<QStringList, bool> rows[] = {
        { { "--help" }, true },
        { { "-h" }, true },
        { { "/?" }, true },
        { { "--width", "800", "-h" }, true },
        { { "--shot", "x.com", "--help" }, true },
        { {}, false },
        { { "--shot", "http://x.org/?q=1" }, false },
        { { "--shot", "x.org", "--out", "a-h b.png" }, false },
        { { "--HELP" }, false },
        { { "-help" }, false },
        { { "-hx" }, false },
        { { "/?x" }, false },
        { { " --help" }, false },
    };
    for (const auto& [args, help] : rows)
        EXPECT_EQ(IsHelpRequest(args), help) << args.join(' ').toStdString();
}

// The switches count only as arguments of their own: an address or an output
// name that contains one does not turn the sandbox off.
TEST(ReadProcessSwitches, WholeArgumentsOnlyAndNeverAValue)
{
    struct Row {
        QStringList args;
        bool single, multi, noSandbox, hide;
        bool fullUrls = false;
        QStringList fileDirs = {};
    } rows[] = {
        { {}, false, false, false, false },
        { { "--log-full-urls", "--allow-file-access", "/a", "--allow-file-access", "--no-sandbox" },
            false, false, false, false, true, { "/a", "--no-sandbox" } },
        { { "--shot", "--log-full-urls", "--out", "--allow-file-access" }, false, false, false,
            false },
        { { "--shot", "x.org", "--no-sandbox" }, false, false, true, false },
        { { "--single-process", "--hide-window", "--shot", "x.org" }, true, false, false, true },
        { { "--multi-process" }, false, true, false, false },
        { { "--shot", "http://x.org/?a=--no-sandbox" }, false, false, false, false },
        { { "--shot", "--no-sandbox" }, false, false, false, false },
        { { "--shot", "x.org", "--out", "--hide-window" }, false, false, false, false },
        { { "--shot", "x.org", "--out", "a--single-process.png" }, false, false, false, false },
        { { "--NO-SANDBOX" }, false, false, false, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.join(' ').toStdString());
        const TProcessSwitches s = ReadProcessSwitches(row.args);
        EXPECT_EQ(s.SingleProcess, row.single);
        EXPECT_EQ(s.MultiProcess, row.multi);
        EXPECT_EQ(s.NoSandbox, row.noSandbox);
        EXPECT_EQ(s.HideWindow, row.hide);
        EXPECT_EQ(s.LogFullUrls, row.fullUrls);
        EXPECT_EQ(s.FileAccessDirs, row.fileDirs);
    }
}

// A control character in the output name would split the "OK <path>" line
// that scripts read: refused with a reason, before anything starts.
TEST(OutPathError, RefusesControlCharactersOnly)
{
    const std::pair<QString, QString> rows[] = {
        { "", "" },
        { "/tmp/a b.png", "" },
        { QString::fromUtf8("/tmp/caf\xc3\xa9 \xe2\x80\xa8.png"), "" },
        { "/tmp/a\nOK /etc/passwd", "(U+000a at position 7)" },
        { "a\rb", "(U+000d at position 2)" },
        { "\tx", "(U+0009 at position 1)" },
        { "x\x1b[2J", "(U+001b at position 2)" },
        { "x\x7f", "(U+007f at position 2)" },
        { QString::fromUtf8("x\xc2\x85"), "(U+0085 at position 2)" },
    };
    for (const auto& [path, where] : rows) {
        SCOPED_TRACE(path.toStdString());
        const QString why = OutPathError(path);
        if (where.isEmpty()) {
            EXPECT_TRUE(why.isEmpty()) << why.toStdString();
        } else {
            EXPECT_EQ(why,
                "lumacap: --out: the file name holds a control character " + where
                    + "; give a name without one");
        }
    }
}

TEST(Usage, TextIsExactlyItsLines)
{
    const QByteArray expected = ExpectedUsage();
    const QByteArray text = UsageText();
    EXPECT_EQ(text, expected);

    ASSERT_TRUE(text.endsWith('\n'));
    const QList<QByteArray> lines = text.chopped(1).split('\n');
    ASSERT_EQ(lines.size(), 49);
    EXPECT_FALSE(text.contains('\r'));
    for (char c : text)
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);
    EXPECT_TRUE(lines[15].startsWith(QByteArray(21, ' ') + "which"));
    EXPECT_EQ(lines[15].indexOf("which"), lines[14].indexOf("run the browser"));
}

} // namespace
