// Pages that would hold, mislead or read past what a capture should: their
// dialogs do not stop the run, an address that is a download fails at once,
// a page that moves away while it is captured is captured as the page it
// moved to (or given up on when it keeps moving), and a file:// page shows
// nothing of a file outside its folder.
#include "E2eSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

constexpr QRgb kPageColour = 0xff2a9d8f;
constexpr QRgb kSecretColour = 0xffe63946;

class Hostile : public ::testing::Test {
protected:
    TestHttpServer server;
    LumacapHome home;

    QString Out() const { return home.Dir() + "out.png"; }
    std::string Why() const { return home.Log().right(6000).toStdString(); }
    LumacapResult Shot(const QString& url, const QStringList& extra = {})
    {
        return home.Run(
            QStringList { "--shot", url, "--out", Out(), "--wait", "0", "--width", "800" } + extra,
            90000);
    }
};

// alert, confirm and prompt on load, and an alert in a resize handler (the
// capture's full-size layout runs it): each answered at once, the capture
// goes on in seconds, and a NOTE says so.
TEST_F(Hostile, APageWithDialogsIsCapturedInSecondsWithItsNote)
{
    const std::string page = "<!DOCTYPE html><html><body style='margin:0;background:#2a9d8f'>"
                             "<div style='height:3000px'></div><script>";
    struct Row {
        const char* name;
        std::string script;
        int dialogs;
    } rows[] = {
        { "alert on load", "alert('hello');", 1 },
        { "confirm on load", "confirm('sure?');", 1 },
        { "prompt on load", "prompt('name?');", 1 },
        { "alert in a resize handler",
            "let asked = 0; onresize = () => { if (asked++ < 2) alert('resized'); };", 2 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(Out());
        server.Page("/dialog", page + row.script + "</script></body></html>");
        const LumacapResult r = Shot(server.Url("/dialog"));
        ASSERT_EQ(r.exitCode, 0) << Why();
        EXPECT_LT(r.elapsedMs, 10000);
        const QByteArray note = QStringLiteral("NOTE: the page opened %1 %2 -> answered at once")
                                    .arg(row.dialogs)
                                    .arg(row.dialogs == 1 ? "dialog" : "dialogs")
                                    .toUtf8();
        EXPECT_TRUE(r.stdOut.startsWith(note)) << r.stdOut.toStdString();
        EXPECT_TRUE(r.stdOut.endsWith("OK " + Out().toUtf8() + "\n")) << r.stdOut.toStdString();
        const QImage img = LoadPng(Out());
        ASSERT_EQ(img.size(), QSize(800, 3000)) << Why();
        EXPECT_TRUE(Near(img.pixel(400, 2990), kPageColour));
        EXPECT_TRUE(home.Log().contains("TChromium: the page opened a dialog ("));
    }
}

// An address that answers with a download: refused, and the run ends with 3
// at once, not at the end of the load wait.
TEST_F(Hostile, ADownloadAddressEndsWithThreeWithinASecond)
{
    TestHttpServer::Response file;
    file.contentType = "application/octet-stream";
    file.headers = "Content-Disposition: attachment; filename=\"report.bin\"\r\n";
    file.body = std::string(100000, 'x');
    server.Route("/report.bin", file);
    const LumacapResult r = Shot(server.Url("/report.bin"));
    EXPECT_EQ(r.exitCode, 3) << Why();
    EXPECT_TRUE(r.stdOut.isEmpty()) << r.stdOut.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Out()));
    EXPECT_TRUE(home.Log().contains(
        "ChromiumLoadError: code=-3, text=[net::ERR_ABORTED (the address is a download, which is "
        "refused)]"))
        << Why();
    // The browser's start and the load, not the load wait's 30 s.
    EXPECT_LT(r.elapsedMs, 5000);
    EXPECT_FALSE(home.Log().contains("gave up waiting for the page to load"));
    for (const QString& name : QDir(home.Dir()).entryList(QDir::Files))
        EXPECT_NE(name, "report.bin");
    EXPECT_TRUE(home.BrowserProcesses().isEmpty());
}

// A file:// page shows what lies under its folder; an iframe and an image of
// files elsewhere show nothing, unless --allow-file-access names their folder.
TEST_F(Hostile, AFilePageShowsNothingOfAFileOutsideItsFolder)
{
    const QString root = home.Dir() + "files";
    ASSERT_TRUE(QDir().mkpath(root + "/site") && QDir().mkpath(root + "/secret"));
    const auto put = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    put(root + "/secret/secret.html",
        "<html><body style='margin:0;background:#e63946'>SECRET</body></html>");
    put(root + "/site/page.html",
        "<!DOCTYPE html><html><body style='margin:0;background:#2a9d8f'>"
        "<iframe src='../secret/secret.html' style='border:0;width:400px;height:300px'>"
        "</iframe><div style='height:1000px'></div></body></html>");
    const QString url = "file://" + root + "/site/page.html";

    struct Row {
        const char* name;
        QStringList extra;
        bool shown;
    } rows[] = {
        { "by default", {}, false },
        // The request gate that sends the header leaves the local files gated.
        { "with --header", { "--header", "X-Test: 1" }, false },
        { "--allow-file-access", { "--allow-file-access", root + "/secret" }, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(Out());
        QFile::remove(home.Dir() + "startup.log");
        const LumacapResult r = Shot(url, row.extra);
        ASSERT_EQ(r.exitCode, 0) << Why();
        const QImage img = LoadPng(Out());
        ASSERT_FALSE(img.isNull()) << Why();
        int secret = 0;
        for (int y = 0; y < 300; y += 10)
            for (int x = 0; x < 400; x += 10)
                secret += Near(img.pixel(x, y), kSecretColour, 24) ? 1 : 0;
        if (row.shown) {
            EXPECT_GT(secret, 1000) << "the allowed folder's page is in the image";
        } else {
            EXPECT_EQ(secret, 0) << "the secret page is in the image";
            EXPECT_TRUE(home.Log().contains("TChromium: file access refused: [" + root
                + "/secret/secret.html] (Document of the page)"))
                << Why();
        }
    }
}

// A page that moves to another address while its slabs are taken: the
// capture starts again on the new page and the image is that page alone. A
// page that refreshes itself every second is given up on after two new
// starts, in seconds, not at the slab call's bound.
TEST_F(Hostile, APageThatNavigatesDuringTheCaptureIsTakenAsTheNewPage)
{
    // The capture's full-size layout makes the page tall once; then the view
    // is back at its height, and each slab beyond it resizes the page again.
    server.Page("/moves",
        "<!DOCTYPE html><html><body style='margin:0;background:#e63946'>"
        "<div style='height:20000px'></div><script>let tall = false, n = 0;"
        "onresize = () => { if (innerHeight > 900) tall = true;"
        " else if (tall && ++n == 3) location.replace('/moved'); };</script></body></html>");
    server.Page("/moved",
        "<!DOCTYPE html><html><body style='margin:0;background:#2a9d8f'>"
        "<div style='height:15000px'></div></body></html>");
    server.Page("/refreshes",
        "<!DOCTYPE html><html><head><meta http-equiv='refresh' content='1'></head>"
        "<body style='margin:0;background:#e63946'><div "
        "style='height:3000px'></div></body></html>");

    const LumacapResult moved = Shot(server.Url("/moves"));
    ASSERT_EQ(moved.exitCode, 0) << Why();
    EXPECT_LT(moved.elapsedMs, 15000);
    EXPECT_TRUE(home.Log().contains("PageNavigated: the page moved to [" + server.Url("/moved")
        + "] during the capture (stage=4, state=9): starting again on the new page (1 of 2)"))
        << Why();
    const QImage img = LoadPng(Out());
    ASSERT_EQ(img.size(), QSize(800, 15000)) << Why();
    int other = 0;
    for (int y = 0; y < img.height(); y += 7)
        other += Near(img.pixel(400, y), kPageColour) ? 0 : 1;
    EXPECT_EQ(other, 0) << "rows of another page in the image";

    QFile::remove(Out());
    QFile::remove(home.Dir() + "startup.log");
    // With the default settle wait, the refresh comes before every capture.
    const LumacapResult kept
        = home.Run({ "--shot", server.Url("/refreshes"), "--out", Out(), "--width", "800" }, 90000);
    EXPECT_EQ(kept.exitCode, 4) << Why();
    EXPECT_LT(kept.elapsedMs, 15000);
    EXPECT_TRUE(kept.stdErr.contains("the page kept navigating")) << kept.stdErr.toStdString();
    EXPECT_TRUE(kept.stdOut.isEmpty()) << kept.stdOut.toStdString();
    EXPECT_EQ(home.Log().count("starting again on the new page"), 2) << Why();
    EXPECT_FALSE(QFileInfo::exists(Out()));
    EXPECT_TRUE(home.BrowserProcesses().isEmpty());
}

} // namespace
