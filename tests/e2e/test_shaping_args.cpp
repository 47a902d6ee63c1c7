// The page-shaping options as the real binary reads them: each bad value
// ends the run before any browser starts, with its one line on standard
// error and exit code 2; and the secrets given on the command line never
// reach the log.
#include "E2eSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(ShapingArguments, EachBadValueHasItsLineAndNoBrowserStarts)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString cookies = dir.filePath("cookies.txt");
    {
        QFile f(cookies);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("# Netscape HTTP Cookie File\n.a.com\tTRUE\t/\tFALSE\t0\tSID\ts3cret\n"
                "a.com TRUE / FALSE 0 other s3cret\n");
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    const QString missing = dir.filePath("missing.js");
    const QString folder = dir.filePath("folder");
    const QString url = "http://127.0.0.1:1/";
    const std::pair<QStringList, QString> rows[] = {
        { { "--shot", url, "--hide", "" }, "--hide: an empty selector" },
        { { "--shot", url, "--remove", ".a >" },
            "--remove: '.a >' is not a valid CSS selector: nothing after '>' (character 4)" },
        { { "--shot", url, "--selector", "div[" },
            "--selector: 'div[' is not a valid CSS selector: expected a name (character 5)" },
        { { "--shot", url, "--wait-for", "#" },
            "--wait-for: '#' is not a valid CSS selector: no name after '#' (character 2)" },
        { { "--shot", url, "--wait-for", "js:" }, "--wait-for: no expression after 'js:'" },
        { { "--shot", url, "--script", missing },
            "--script " + missing + ": No such file or directory" },
        { { "--shot", url, "--style", folder }, "--style " + folder + ": is a folder, not a file" },
        { { "--shot", url, "--cookies", cookies },
            "--cookies " + cookies
                + ": line 3: 1 field where 7 were expected (domain, subdomains, path, secure, "
                  "expiry, name, value, separated by tabs)" },
        { { "--shot", url, "--cookie", "SIDs3cret" },
            "--cookie: NAME=VALUE expected (no '=' found)" },
        { { "--shot", url, "--header", "X-Token s3cret" },
            "--header: 'Name: value' expected (no ':' found)" },
        { { "--shot", url, "--header", "X-Token: s3cret\nHost: evil" },
            "--header: a line break in it (one header per --header)" },
        { { "--shot", url, "--color-scheme", "blue" },
            "--color-scheme: dark or light, not 'blue'" },
        { { "--shot", url, "--timeout", "0" },
            "--timeout: a whole number of seconds from 1 to 3600, not '0'" },
        { { "--shot", url, "--user-agent" }, "--user-agent: its value is missing" },
    };
    for (const auto& [args, line] : rows) {
        SCOPED_TRACE(args.join(' ').toStdString());
        LumacapHome home;
        const LumacapResult r = home.Run(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(QString::fromUtf8(r.stdErr).startsWith("lumacap: " + line + "\n"))
            << r.stdErr.toStdString();
        EXPECT_FALSE(r.stdErr.contains("s3cret") || home.Log().contains("s3cret"));
        const QString log = home.Log();
        EXPECT_TRUE(log.contains("[0] bad command line (")) << log.toStdString();
        EXPECT_FALSE(log.contains("  [1] ")) << "the browser was being started";
        EXPECT_TRUE(home.BrowserProcesses().isEmpty());
    }
}

TEST(ShapingArguments, SecretsOfTheCommandLineStayOutOfTheLog)
{
    LumacapHome home;
    // A missing browser keeps the run short; the log has been written by then.
    const LumacapResult r = home.Run(
        { "--shot", "http://ann:pw-s3cret@127.0.0.1:1/", "--cookie", "SID=cookie-s3cret",
            "--header", "Authorization: Bearer header-s3cret", "--user-agent", "agent-s3cret" },
        30000, { "LUMACAP_BROWSER=" + home.Dir() + "no-such-browser" });
    EXPECT_EQ(r.exitCode, 1);
    const QString log = home.Log();
    EXPECT_TRUE(log.contains("cmdline   : ")) << log.toStdString();
    EXPECT_TRUE(log.contains("--cookie SID=*** --header Authorization: *** --user-agent ***"))
        << log.toStdString();
    EXPECT_FALSE(log.contains("s3cret")) << log.toStdString();
    EXPECT_FALSE(r.stdOut.contains("s3cret") || r.stdErr.contains("s3cret"));
}

} // namespace
