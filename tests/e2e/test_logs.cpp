// What a capture with the real browser leaves in its logs: an address's
// password nowhere (logs, output), the page's console output nowhere, and
// both logs readable by their owner only.
#include "E2eSupport.h"

#include <QFile>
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

} // namespace
