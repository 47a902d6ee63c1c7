// What a capture with the real browser leaves in its logs: an address's
// password nowhere (logs, output), the page's console output nowhere, and
// both logs readable by their owner only.
#include "E2eSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(Logs, APasswordAndThePagesConsoleStayOutOfEveryLog)
{
    TestHttpServer server;
    // A page that floods its console, with lines that look like the browser's own.
    server.Page("/", R"(<html><body style="margin:0;background:#2a9d8f"><script>
        for (let i = 0; i < 2000; i++)
            console.log("FLOOD " + i + "\n[1223/170000.000:ERROR:forged.cc(1)] forged line");
        console.error("CONSOLE ERROR");
        </script></body></html>)");
    LumacapHome home;
    const QString url = server.Url("/").replace("http://", "http://someone:s3cret-pw@");
    const LumacapResult r
        = home.Run({ "--shot", url, "--out", home.Dir() + "out.png", "--wait", "200" });
    ASSERT_EQ(r.exitCode, 0) << home.Log().right(4000).toStdString();
    EXPECT_TRUE(Near(LoadPng(home.Dir() + "out.png").pixel(10, 10), 0xff2a9d8f));

    const QByteArray startup = ReadAll(home.Dir() + "startup.log");
    const QByteArray debug = ReadAll(home.Dir() + "cef_debug.log");
    ASSERT_FALSE(startup.isEmpty());
    ASSERT_FALSE(debug.isEmpty());
    struct Row {
        const char* name;
        QByteArray text;
    } rows[] = {
        { "startup.log", startup },
        { "cef_debug.log", debug },
        { "stdout", r.stdOut },
        { "stderr", r.stdErr },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(row.text.contains("s3cret-pw"));
        for (const char* console : { "FLOOD", "forged", "CONSOLE ERROR" })
            EXPECT_FALSE(row.text.contains(console)) << console;
    }
    // The address is still told, with its password masked.
    EXPECT_TRUE(startup.contains("url = http://someone:***@127.0.0.1:")) << startup.toStdString();
    for (const char* name : { "startup.log", "cef_debug.log" }) {
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(home.Dir() + name).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
}

// An address that carries a line break (from a script, a batch list, a page
// that names it) leaves one line per event: nothing of it can start a line
// of its own in the log.
TEST(Logs, ALineBreakInTheAddressLeavesOneLinePerEvent)
{
    TestHttpServer server;
    server.Page("/", "<html><body style='margin:0;background:#2a9d8f'></body></html>");
    LumacapHome home;
    const QString url
        = server.Url("/") + "?x=1\n12:00:00.000  [2] FORGED line\r\n        | FORGED too";
    const LumacapResult r
        = home.Run({ "--shot", url, "--out", home.Dir() + "out.png", "--wait", "0" });
    ASSERT_EQ(r.exitCode, 0) << home.Log().right(4000).toStdString();
    const QByteArray log = ReadAll(home.Dir() + "startup.log");
    EXPECT_FALSE(log.contains('\r'));
    static const QRegularExpression event("^(\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  |        \\| )");
    int told = 0;
    for (const QString& line : home.LogLines()) {
        EXPECT_TRUE(event.match(line).hasMatch()) << line.toStdString();
        EXPECT_FALSE(line.startsWith("12:00:00.000") || line.startsWith("        | FORGED"))
            << line.toStdString();
        if (line.contains("FORGED"))
            ++told;
    }
    // The address is told, escaped (its query value masked up to the blank),
    // wherever it was told before.
    EXPECT_GE(told, 2) << log.toStdString();
    EXPECT_TRUE(log.contains("?x=***  [2] FORGED line\\r\\n        | FORGED too"))
        << log.toStdString();
}

// A secret in the query (a token, a signed link) is in no log, the names of
// the query's parts are; a developer can ask for the addresses whole.
TEST(Logs, AQueryTokenIsInNoLog)
{
    TestHttpServer server;
    server.Page("/p",
        "<html><body style='margin:0;background:#2a9d8f'><img src='/missing.png'>"
        "</body></html>");
    const QString url = server.Url("/p") + "?token=S3cr3tPa55&page=2";
    struct Row {
        const char* name;
        QStringList args;
        QStringList env;
        bool whole;
    } rows[] = {
        { "by default", {}, {}, false },
        { "--log-full-urls", { "--log-full-urls" }, {}, true },
        { "LUMACAP_LOG_FULL_URLS=1", {}, { "LUMACAP_LOG_FULL_URLS=1" }, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LumacapHome home;
        const LumacapResult r
            = home.Run(QStringList { "--shot", url, "--out", home.Dir() + "out.png", "--wait", "0" }
                    + row.args,
                90000, row.env);
        ASSERT_EQ(r.exitCode, 0) << home.Log().right(4000).toStdString();
        const QByteArray startup = ReadAll(home.Dir() + "startup.log");
        const QByteArray debug = ReadAll(home.Dir() + "cef_debug.log");
        EXPECT_EQ(startup.contains("S3cr3tPa55"), row.whole) << startup.toStdString();
        EXPECT_FALSE(debug.contains("S3cr3tPa55"));
        EXPECT_FALSE(r.stdOut.contains("S3cr3tPa55"));
        EXPECT_FALSE(r.stdErr.contains("S3cr3tPa55"));
        if (!row.whole) {
            EXPECT_GE(startup.count("/p?token=***&page=***"), 3) << startup.toStdString();
        } else {
            EXPECT_TRUE(startup.contains("query values of addresses are logged whole"));
        }
    }
}

} // namespace
