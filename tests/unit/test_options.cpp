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
    // Numbers: blanks, sign, hexadecimal, whole value, 32-bit range, then the clamp;
    // a value that is no number is refused, not replaced.
    { { "--width", "800" }, true, "", 800, H, T, true, false, "" },
    { { "--width", "50" }, true, "", 200, H, T, true, false, "" },
    { { "--width", "9000" }, true, "", 8000, H, T, true, false, "" },
    { { "--width", "abc" }, false, "", W, H, T, true, false, "" },
    { { "--width", "$400" }, true, "", 1024, H, T, true, false, "" },
    { { "--width", "0x400" }, true, "", 1024, H, T, true, false, "" },
    { { "--width", "0X400" }, false, "", W, H, T, true, false, "" },
    { { "--width", "$" }, false, "", W, H, T, true, false, "" },
    { { "--width", "0x" }, false, "", W, H, T, true, false, "" },
    { { "--width", "  +1000" }, true, "", 1000, H, T, true, false, "" },
    { { "--width", "1000 " }, false, "", W, H, T, true, false, "" },
    { { "--width", "10px" }, false, "", W, H, T, true, false, "" },
    { { "--width", "+-1000" }, false, "", W, H, T, true, false, "" },
    { { "--width", "" }, false, "", W, H, T, true, false, "" },
    { { "--width", "-2147483648" }, true, "", 200, H, T, true, false, "" },
    { { "--width", "-2147483649" }, false, "", W, H, T, true, false, "" },
    { { "--width", "2147483648" }, false, "", W, H, T, true, false, "" },
    { { "--width", "$7FFFFFFF" }, true, "", 8000, H, T, true, false, "" },
    { { "--width", "$80000000" }, false, "", W, H, T, true, false, "" },
    { { "--width", "-$10" }, true, "", 200, H, T, true, false, "" },
    { { "--width", "\xd9\xa3\xd9\xa0\xd9\xa0" }, false, "", W, H, T, true, false,
        "" }, // Arabic digits
    { { "--width", "800", "--width", "abc" }, false, "", 800, H, T, true, false, "" },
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
    { { "--shot", "   ", "--shot", "a.com" }, true, "https://a.com", W, H, T, true, true, "" },
    // An address alone is the window's first page, not a capture.
    { { "example.com" }, true, "https://example.com", W, H, T, true, false, "" },
    { { "--width", "375", "file:///tmp/a.html" }, true, "file:///tmp/a.html", 375, H, T, true,
        false, "" },
    { { "a.com", "b.com" }, false, "", W, H, T, true, false, "" },
    { { "a.com", "--out", "x.png" }, false, "", W, H, T, true, false, "" },
    { { "--shot", "a.com", "b.com" }, false, "", W, H, T, true, false, "" },
    { { "--version" }, false, "", W, H, T, true, false, "" },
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

// --- Batch options: a run of many pages -------------------------------------

struct BatchRow {
    QStringList args;
    bool ok = false;
    bool isBatch = false;
    QStringList urls = {};
    QString list = {}, outDir = {}, report = {};
    int jobs = 0;
    bool skipExisting = false, gallery = false;
    QString shard = {}; // "k/n", "auto/n" or empty
};

const BatchRow kBatchRows[] = {
    // One address without batch options is the single run of old.
    { { "--shot", "a.com" }, true, false, { "https://a.com" }, "", "", "", 0, false, false, "" },
    { { "--shot", "a.com", "b.com", "localhost:8080/x" }, true, true,
        { "https://a.com", "https://b.com", "http://localhost:8080/x" }, "", "", "", 0, false,
        false, "" },
    // Addresses run up to the next option; the first is taken whatever it reads like.
    { { "--shot", "a.com", "b.com", "--width", "800", "c.com" }, false },
    { { "--shot", "--x", "b.com" }, true, true, { "https://--x", "https://b.com" }, "", "", "", 0,
        false, false, "" },
    { { "--shot", "a.com", "b.com", "--shot", "c.com" }, true, false, { "https://c.com" }, "", "",
        "", 0, false, false, "" },
    { { "--shot", "a.com", "" }, false },
    { { "--list", "urls.txt" }, true, true, {}, "urls.txt", "", "", 0, false, false, "" },
    { { "--list", "-", "--shot", "a.com" }, true, true, { "https://a.com" }, "-", "", "", 0, false,
        false, "" },
    { { "--shot", "a.com", "--out-dir", "shots", "--jobs", "4", "--report", "r.jsonl",
          "--skip-existing", "--gallery", "--shard", "2/3", "--width", "800" },
        true, true, { "https://a.com" }, "", "shots", "r.jsonl", 4, true, true, "2/3" },
    { { "--list", "u", "--shard", "auto/8" }, true, true, {}, "u", "", "", 0, false, false,
        "auto/8" },
    { { "--list", "u", "--jobs", "64" }, true, true, {}, "u", "", "", 64, false, false, "" },
    // Values are strict, and every batch option needs pages.
    { { "--list", "u", "--jobs", "0" }, false },
    { { "--list", "u", "--jobs", "65" }, false },
    { { "--list", "u", "--jobs", "4x" }, false },
    { { "--list", "u", "--jobs", " 4" }, false },
    { { "--list", "u", "--jobs", "$4" }, false },
    { { "--list", "u", "--jobs", "99999999999" }, false },
    { { "--list", "u", "--shard", "0/2" }, false },
    { { "--list", "u", "--shard", "3/2" }, false },
    { { "--list", "u", "--shard" }, false },
    { { "--list", "" }, false },
    { { "--list" }, false },
    { { "--shot", "a.com", "--out-dir", "" }, false },
    { { "--shot", "a.com", "--report" }, false },
    { { "--gallery" }, false },
    { { "--out-dir", "d", "--width", "800" }, false },
    // One --out cannot name the file of many pages.
    { { "--shot", "a.com", "b.com", "--out", "x.png" }, false },
    { { "--list", "u", "--out", "x.png" }, false },
    { { "--shot", "a.com", "--out", "x.png", "--out-dir", "d" }, false },
    { { "--LIST", "u" }, false },
    { { "--list=u" }, false },
};

TEST(ParseCommandLine, BatchTable)
{
    for (const BatchRow& row : kBatchRows) {
        SCOPED_TRACE(("args: [" + row.args.join("] [") + "]").toStdString());
        TShotOptions o;
        TBatchOptions b;
        const bool ok = ParseCommandLine(o, b, row.args);
        ASSERT_EQ(ok, row.ok);
        // The single run's parser takes one address and nothing of a batch.
        TShotOptions single;
        EXPECT_EQ(ParseCommandLine(single, row.args), row.ok && !row.isBatch);
        if (!ok)
            continue;
        EXPECT_EQ(b.IsBatch(), row.isBatch);
        EXPECT_TRUE(o.AutoMode);
        EXPECT_EQ(b.Urls, row.urls);
        EXPECT_EQ(o.Url, row.urls.value(0));
        EXPECT_EQ(b.ListPath, row.list);
        EXPECT_EQ(b.OutDir, row.outDir);
        EXPECT_EQ(b.ReportPath, row.report);
        EXPECT_EQ(b.Jobs, row.jobs);
        EXPECT_EQ(b.SkipExisting, row.skipExisting);
        EXPECT_EQ(b.Gallery, row.gallery);
        const QString shard = !b.Shard.Set
            ? QString()
            : (b.Shard.FromJobIndex ? QStringLiteral("auto") : QString::number(b.Shard.Index)) + "/"
                + QString::number(b.Shard.Count);
        EXPECT_EQ(shard, row.shard);
    }
    // Every single-run option still applies, to each page.
    TShotOptions o;
    TBatchOptions b;
    ASSERT_TRUE(ParseCommandLine(o, b, { "--list", "u", "--width", "800", "--viewport-only" }));
    EXPECT_EQ(o.Width, 800);
    EXPECT_FALSE(o.FullPage);
}

// --------------------------------------------------------------------------

// The page's shaping options read in the same pass, each bad value named in
// one line; the address's login and "--out -" read once all is parsed.
TEST(ParseCommandLine, PageShapingOptions)
{
    TShotOptions o;
    ASSERT_TRUE(ParseCommandLine(o,
        { "--hide", ".a", "--shot", "ann:p%40ss@x.org/a", "--user-agent", "--viewport-only",
            "--no-animations", "--out", "-", "--width", "800" }));
    EXPECT_EQ(o.Url, "https://ann:p%40ss@x.org/a") << "the browser is given the address whole";
    EXPECT_EQ(o.Shaping.HideSelectors, QStringList({ ".a" }));
    EXPECT_EQ(o.Shaping.UserAgent, "--viewport-only");
    EXPECT_TRUE(o.FullPage) << "a value is never read as an option";
    EXPECT_TRUE(o.Shaping.NoAnimations);
    EXPECT_TRUE(o.Shaping.OutToStdout);
    EXPECT_EQ(o.Shaping.AuthUser, "ann");
    EXPECT_EQ(o.Shaping.AuthPassword, "p@ss");
    EXPECT_EQ(o.Width, 800);
    EXPECT_TRUE(o.ArgumentError.isEmpty());

    TShotOptions file;
    ASSERT_TRUE(ParseCommandLine(file, { "--shot", "x.org", "--out", "./-" }));
    EXPECT_FALSE(file.Shaping.OutToStdout);

    const std::pair<QStringList, const char*> refused[] = {
        { { "--shot", "x.org", "--hide", "div >" },
            "--hide: 'div >' is not a valid CSS selector: nothing after '>' (character 5)" },
        { { "--shot", "x.org", "--header" }, "--header: its value is missing" },
        { { "--color-scheme", "blue", "--shot", "x.org" },
            "--color-scheme: dark or light, not 'blue'" },
        { { "--shot", "x.org", "--cookie", "SID" },
            "--cookie: NAME=VALUE expected (no '=' found)" },
    };
    for (const auto& [args, error] : refused) {
        TShotOptions bad;
        EXPECT_FALSE(ParseCommandLine(bad, args)) << args.join(' ').toStdString();
        EXPECT_EQ(bad.ArgumentError.toStdString(), error);
    }
}

// The first mistake is named, in words a terminal user can act on.
TEST(ParseCommandLine, RefusalsNameTheFirstMistake)
{
    const std::pair<QStringList, QString> rows[] = {
        { { "--bogus" }, "unknown option --bogus" },
        { { "--width=800" }, "unknown option --width=800" },
        { { "/?" }, "unknown option /?" },
        { { "--type=renderer" }, "unknown option --type=renderer" },
        { { "--width", "abc" }, "--width: not a number: abc" },
        { { "--height", "10px" }, "--height: not a number: 10px" },
        { { "--wait", "" }, "--wait: not a number: " },
        { { "--width", "800", "--width", "abc", "--bogus" }, "--width: not a number: abc" },
        { { "--width" }, "--width needs a value" },
        { { "--shot" }, "--shot needs an address" },
        { { "--shot", "  " }, "--shot needs an address" },
        { { "--scale", "2" }, "--scale was removed: captures are always at 100%" },
        { { "--mobile" }, "--mobile was removed: captures are desktop only" },
        { { "example.com", "--out", "a.png" },
            "an address needs --shot: lumacap --shot example.com [options]" },
        { { "a.com", "b.com" }, "the window opens one address, not 2: a.com b.com" },
        { { "--shot", "a.com", "--width", "800", "b.com" }, "unexpected argument: b.com" },
        { { "--list", "u", "--out", "x.png" },
            "--out names one file: give several pages --out-dir" },
        { { "--gallery" },
            "the options of many pages need pages: --shot <url>... or --list <file>" },
        { { "--list", "u", "--jobs", "0" }, "--jobs: not a value it takes: 0" },
        { { "--list", "u", "--jobs" }, "--jobs needs a value" },
    };
    for (const auto& [args, expected] : rows) {
        TShotOptions o;
        QString why;
        TBatchOptions batch;
        EXPECT_FALSE(ParseCommandLine(o, batch, args, &why)) << args.join(' ').toStdString();
        EXPECT_EQ(why, expected) << args.join(' ').toStdString();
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
        { { "/?" }, false }, // not a Linux program's help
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
        // The values of batch options are never switches.
        { { "--list", "--no-sandbox", "--out-dir", "--single-process", "--report",
              "--hide-window" },
            false, false, false, false },
        { { "--list", "u", "--shard", "1/2", "--jobs", "2", "--no-sandbox" }, false, false, true,
            false },
        { { "--shot", "x.org", "--user-agent", "--no-sandbox", "--hide", "--single-process" },
            false, false, false, false },
        { { "--header", "--hide-window", "--no-animations", "--no-sandbox" }, false, false, true,
            false },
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
    ASSERT_EQ(lines.size(), 90);
    EXPECT_FALSE(text.contains('\r'));
    for (char c : text)
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);
    // A description's further lines stand under its first.
    const qsizetype single = lines.indexOf("  --single-process   run the browser in one process "
                                           "(default: multi-process,");
    ASSERT_GT(single, 0);
    EXPECT_TRUE(lines[single + 1].startsWith(QByteArray(21, ' ') + "which"));
    EXPECT_EQ(lines[single + 1].indexOf("which"), lines[single].indexOf("run the browser"));
    const qsizetype batch = lines.indexOf("Batch options:");
    ASSERT_GT(batch, 0);
    for (qsizetype i = batch + 1; i < lines.size() && !lines[i].isEmpty(); ++i) {
        SCOPED_TRACE(lines[i].toStdString());
        EXPECT_LE(lines[i].size(), 80);
        if (lines[i].startsWith(' ')) {
            EXPECT_NE(lines[i][21], ' ');
            EXPECT_EQ(lines[i][20], ' ');
            EXPECT_TRUE(lines[i].startsWith("  --") || lines[i].startsWith(QByteArray(21, ' ')));
        }
    }
    // Nothing of another platform or of the engine's own name.
    EXPECT_FALSE(text.contains("CEF"));
    EXPECT_FALSE(text.contains("/?"));
    EXPECT_FALSE(text.contains("\\"));
}

} // namespace
