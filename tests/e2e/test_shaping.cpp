// The page as the user wants it captured, with the real binary and browser
// on pages this test serves: elements hidden and removed, one element alone,
// waits for late content, the user's script and stylesheet, cookies,
// headers, the user agent and basic authentication reaching the server (and
// none of their secrets the log), the colour scheme, animations at rest and
// the PNG on standard output.
#include "E2eSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

const QRgb kRed = qRgb(255, 0, 0);
const QRgb kGreen = qRgb(0, 255, 0);
const QRgb kBlue = qRgb(0, 0, 255);
const QRgb kYellow = qRgb(255, 255, 0);
const QRgb kOrange = qRgb(255, 136, 0);
const QRgb kPurple = qRgb(170, 0, 170);
const QRgb kGrey = qRgb(136, 136, 136);
const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kBlack = qRgb(0, 0, 0);

std::string Html(const std::string& style, const std::string& body)
{
    return "<!DOCTYPE html><html><head><style>html,body{margin:0;padding:0}" + style
        + "</style></head><body>" + body + "</body></html>";
}

// A page of one colour, as a server answers when it lets a client in (or not).
TestHttpServer::Response Solid(int status, const char* colour)
{
    TestHttpServer::Response r;
    r.status = status;
    r.body = Html(std::string("body{background:") + colour + ";height:600px}", "<p>page</p>");
    return r;
}

// Pixels of a colour in the image, on a grid of step px.
int CountNear(const QImage& img, QRgb colour, int step = 8)
{
    int n = 0;
    for (int y = 0; y < img.height(); y += step)
        for (int x = 0; x < img.width(); x += step)
            n += Near(img.pixel(x, y), colour, 12) ? 1 : 0;
    return n;
}

class Shaping : public ::testing::Test {
protected:
    TestHttpServer server;
    LumacapHome home;

    LumacapResult ShotUrl(const QString& url, const QStringList& extra)
    {
        return home.Run(QStringList { "--shot", url, "--out", Out() } + extra);
    }
    LumacapResult Shot(const std::string& path, const QStringList& extra)
    {
        return ShotUrl(server.Url(path), extra);
    }
    QString Out() const { return home.Dir() + "out.png"; }
    QString File(const QString& name, const QByteArray& text) const
    {
        const QString path = home.Dir() + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return path;
    }
    std::string Why(const LumacapResult& r) const
    {
        return "stderr: " + r.stdErr.toStdString()
            + "\nlog: " + home.Log().right(5000).toStdString();
    }
    // Nothing of the secret in the log, on standard output or standard error.
    void ExpectKept(const LumacapResult& r, const QString& secret) const
    {
        EXPECT_FALSE(home.Log().contains(secret)) << secret.toStdString();
        EXPECT_FALSE(r.stdOut.contains(secret.toUtf8()) || r.stdErr.contains(secret.toUtf8()));
    }
};

// A page of blocks with a cookie banner and a chat bubble fixed over it and
// a promotion in the flow between two blocks.
const std::string kBannerPage
    = Html("#top{height:400px;background:#0000ff}#promo{height:200px;background:#ff8800}"
           "#rest{height:600px;background:#00ff00}"
           "#cookie-banner{position:fixed;left:0;right:0;bottom:0;height:100px;background:#ff0000}"
           ".chat-bubble{position:fixed;right:20px;bottom:140px;width:80px;height:80px;"
           "background:#aa00aa;border-radius:40px}",
        "<div id=top></div><div id=promo></div><div id=rest></div>"
        "<div id=cookie-banner>We use cookies</div><div class=chat-bubble></div>");

TEST_F(Shaping, HiddenElementsLeaveTheirRoomRemovedOnesCloseUp)
{
    server.Page("/banner", kBannerPage);
    struct Row {
        QStringList args;
        int height;
        bool banner, bubble, promo;
        int greenFrom; // the row the last block starts at
    };
    const Row rows[] = {
        { {}, 1200, true, true, true, 600 },
        { { "--hide", "#cookie-banner", "--hide", ".chat-bubble" }, 1200, false, false, true, 600 },
        { { "--remove", "#promo", "--remove", "#cookie-banner" }, 1000, false, true, false, 400 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.join(' ').toStdString());
        const LumacapResult r = Shot("/banner", QStringList { "--wait", "0" } + row.args);
        ASSERT_EQ(r.exitCode, 0) << Why(r);
        const QImage img = LoadPng(Out());
        ASSERT_EQ(img.size(), QSize(1440, row.height));
        EXPECT_EQ(CountNear(img, kRed) > 0, row.banner);
        EXPECT_EQ(CountNear(img, kPurple) > 0, row.bubble);
        EXPECT_EQ(CountNear(img, kOrange) > 0, row.promo);
        EXPECT_TRUE(Near(img.pixel(10, 10), kBlue));
        EXPECT_TRUE(Near(img.pixel(10, 399), kBlue));
        EXPECT_TRUE(Near(img.pixel(10, row.greenFrom), kGreen))
            << Hex(img.pixel(10, row.greenFrom)).toStdString();
        if (row.promo) {
            EXPECT_TRUE(Near(img.pixel(10, 500), kOrange)) << "the promotion moved";
        }
    }
}

TEST_F(Shaping, AnElementTallerThanTheViewportComesOutWholeAndAlone)
{
    // 1000 x 12000 px from (120, 300): beyond one shot, so in slabs; its
    // first child is 100vh tall, which must stay the viewport's 900 px.
    server.Page("/tall",
        Html("body{background:#888888}#head{height:300px}"
             "#report{margin-left:120px;width:1000px}#report div{width:100%}",
            "<div id=head></div><div id=report><div style='height:100vh;background:#ffff00'>"
            "</div><div style='height:5100px;background:#ff0000'></div>"
            "<div style='height:6000px;background:#0000ff'></div></div>"
            "<div style='height:400px'></div>"));
    const LumacapResult r = Shot("/tall", { "--selector", "#report", "--wait", "0" });
    ASSERT_EQ(r.exitCode, 0) << Why(r);
    EXPECT_EQ(r.stdOut, ("OK " + Out() + "\n").toUtf8());
    const QImage img = LoadPng(Out());
    ASSERT_EQ(img.size(), QSize(1000, 12000)) << Why(r);
    const std::pair<int, QRgb> rows[]
        = { { 0, kYellow }, { 899, kYellow }, { 900, kRed }, { 3999, kRed }, { 4000, kRed },
              { 5999, kRed }, { 6000, kBlue }, { 7999, kBlue }, { 8000, kBlue }, { 11999, kBlue } };
    for (const auto& [y, colour] : rows)
        for (int x : { 0, 500, 999 })
            EXPECT_TRUE(Near(img.pixel(x, y), colour))
                << x << "," << y << ": " << Hex(img.pixel(x, y)).toStdString();
    EXPECT_EQ(CountNear(img, kGrey), 0) << "the page around the element came along";
    EXPECT_TRUE(home.Log().contains("ElementBox: '#report' at 120,300, 1000 x 12000 px"));
}

TEST_F(Shaping, NoSuchElementEndsTheRunWithNothingWritten)
{
    server.Page("/plain", Html("", "<p>nothing</p>"));
    const LumacapResult r = Shot("/plain", { "--selector", "#gone", "--timeout", "1" });
    EXPECT_EQ(r.exitCode, 4) << Why(r);
    EXPECT_EQ(r.stdErr, QByteArray("lumacap: --selector '#gone': no element matches within 1 s\n"));
    EXPECT_TRUE(r.stdOut.isEmpty());
    EXPECT_FALSE(QFile::exists(Out()));
}

TEST_F(Shaping, WaitForAwaitsContentDrawnLateOrSaysWhyNot)
{
    // The chart is drawn 2 s after the load.
    server.Page("/late",
        Html("#chart{height:300px;background:#ffffff}",
            "<div id=chart></div><script>addEventListener('load', () => setTimeout(() => {"
            "document.getElementById('chart').innerHTML = "
            "'<div class=bar style=\"height:300px;background:#00ff00\"></div>';"
            "window.chartDone = true; }, 2000));</script>"));
    struct Row {
        QStringList args;
        int exitCode;
        bool drawn;
        QByteArray stdErr;
    };
    const Row rows[] = {
        { {}, 0, false, "" },
        { { "--wait-for", ".bar" }, 0, true, "" },
        { { "--wait-for", "js:window.chartDone === true" }, 0, true, "" },
        { { "--wait-for", ".bar", "--timeout", "1" }, 4, false,
            "lumacap: --wait-for '.bar': no visible element within 1 s (none matched)\n" },
        { { "--wait-for", "js:window.chartDone", "--timeout", "1" }, 4, false,
            "lumacap: --wait-for js:window.chartDone: not true within 1 s\n" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.join(' ').toStdString());
        QFile::remove(Out());
        const LumacapResult r = Shot("/late", QStringList { "--wait", "0" } + row.args);
        ASSERT_EQ(r.exitCode, row.exitCode) << Why(r);
        EXPECT_EQ(r.stdErr, row.stdErr);
        if (row.exitCode != 0) {
            EXPECT_FALSE(QFile::exists(Out()));
            continue;
        }
        const QImage img = LoadPng(Out());
        EXPECT_EQ(Near(img.pixel(100, 150), kGreen), row.drawn)
            << Hex(img.pixel(100, 150)).toStdString();
    }
}

TEST_F(Shaping, TheUsersScriptAndStylesheetShapeThePage)
{
    server.Page(
        "/boxes", Html("div{height:200px;background:#ffffff}", "<div id=a></div><div id=b></div>"));
    const QString script
        = File("paint.js", "document.getElementById('a').style.background = '#00ff00';\n");
    const QString style = File("paint.css", "#b { background: #0000ff; }\n");
    LumacapResult r = Shot("/boxes", { "--script", script, "--style", style, "--wait", "0" });
    ASSERT_EQ(r.exitCode, 0) << Why(r);
    const QImage img = LoadPng(Out());
    EXPECT_TRUE(Near(img.pixel(50, 100), kGreen)) << Hex(img.pixel(50, 100)).toStdString();
    EXPECT_TRUE(Near(img.pixel(50, 300), kBlue)) << Hex(img.pixel(50, 300)).toStdString();

    QFile::remove(Out());
    const QString bad = File("bad.js", "const x = 1;\nthrow new Error('no form');\n");
    r = Shot("/boxes", { "--script", bad, "--wait", "0" });
    EXPECT_EQ(r.exitCode, 4) << Why(r);
    EXPECT_EQ(r.stdErr, QByteArray("lumacap: --script bad.js: Error: no form (line 2)\n"));
    EXPECT_FALSE(QFile::exists(Out()));
}

TEST_F(Shaping, CookiesHeadersAndTheUserAgentReachTheServerAndNoLog)
{
    // Each page lets in only a client that sends what it wants.
    const auto gate = [this](const std::string& path, std::function<bool(const std::string&)> in) {
        server.Handle(path, [in](const std::string& head) {
            return in(head) ? Solid(200, "#00ff00") : Solid(403, "#ff0000");
        });
    };
    gate("/members", [](const std::string& head) {
        return HeaderValue(head, "Cookie").find("SID=cookie-s3cret") != std::string::npos;
    });
    gate("/api",
        [](const std::string& head) { return HeaderValue(head, "X-Token") == "hdr-s3cret"; });
    gate("/agent", [](const std::string& head) {
        return HeaderValue(head, "User-Agent") == "agent-s3cret/1.0";
    });
    const QString cookies = File("cookies.txt",
        "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tSID\tcookie-s3cret\n");
    struct Row {
        std::string path;
        QStringList args;
        QString secret;
    };
    const Row rows[] = {
        { "/members", {}, "" },
        { "/members", { "--cookies", cookies }, "cookie-s3cret" },
        { "/members", { "--cookie", "SID=cookie-s3cret" }, "cookie-s3cret" },
        { "/api", { "--header", "X-Token: hdr-s3cret" }, "hdr-s3cret" },
        { "/agent", { "--user-agent", "agent-s3cret/1.0" }, "agent-s3cret" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path + " " + row.args.join(' ').toStdString());
        const LumacapResult r = Shot(row.path, QStringList { "--wait", "0" } + row.args);
        ASSERT_EQ(r.exitCode, 0) << Why(r);
        const QImage img = LoadPng(Out());
        const bool letIn = !row.secret.isEmpty();
        EXPECT_TRUE(Near(img.pixel(50, 50), letIn ? kGreen : kRed))
            << Hex(img.pixel(50, 50)).toStdString();
        EXPECT_EQ(r.stdOut.contains("HTTP status 403"), !letIn);
        if (letIn)
            ExpectKept(r, row.secret);
    }
}

TEST_F(Shaping, TheAddressesLoginAnswersBasicAuthentication)
{
    server.Handle("/auth", [](const std::string& head) {
        if (HeaderValue(head, "Authorization")
            == "Basic " + QByteArray("ann:pw-s3cret").toBase64().toStdString())
            return Solid(200, "#00ff00");
        TestHttpServer::Response r = Solid(401, "#ff0000");
        r.headers = "WWW-Authenticate: Basic realm=\"members\"\r\n";
        return r;
    });
    const QString address = server.Url("/auth");
    const std::pair<QString, QRgb> rows[] = {
        { "http://ann:pw-s3cret@" + address.mid(7), kGreen },
        { "http://ann:wrong-s3cret@" + address.mid(7), kRed },
    };
    for (const auto& [url, colour] : rows) {
        SCOPED_TRACE(url.toStdString());
        const LumacapResult r = ShotUrl(url, { "--wait", "0" });
        ASSERT_EQ(r.exitCode, 0) << Why(r);
        const QImage img = LoadPng(Out());
        EXPECT_TRUE(Near(img.pixel(50, 50), colour)) << Hex(img.pixel(50, 50)).toStdString();
        EXPECT_EQ(r.stdOut.contains("HTTP status 401"), colour == kRed);
        ExpectKept(r, "pw-s3cret");
        ExpectKept(r, "wrong-s3cret");
    }
}

TEST_F(Shaping, TheColourSchemeIsThePagesPreference)
{
    server.Page("/scheme",
        Html("body{height:600px;background:#ffffff}"
             "@media (prefers-color-scheme: dark){body{background:#000000}}",
            "<p></p>"));
    const std::pair<const char*, QRgb> rows[] = { { "dark", kBlack }, { "light", kWhite } };
    for (const auto& [scheme, colour] : rows) {
        SCOPED_TRACE(scheme);
        const LumacapResult r = Shot("/scheme", { "--color-scheme", scheme, "--wait", "0" });
        ASSERT_EQ(r.exitCode, 0) << Why(r);
        EXPECT_TRUE(Near(LoadPng(Out()).pixel(50, 50), colour));
    }
}

TEST_F(Shaping, WithoutAnimationsTwoCapturesAreTheSameBytes)
{
    // An endless spin and colour cycle (which run once, at once, and leave
    // the element's own colour), a slow fade that ends green, a transition
    // under way and a focused text field with its caret.
    server.Page("/moving",
        Html(
            "@keyframes spin{to{transform:rotate(360deg)}}"
            "@keyframes cycle{from{background:#ff0000}to{background:#0000ff}}"
            "@keyframes fade{from{background:#000000}to{background:#00ff00}}"
            "#spin{width:200px;height:200px;background:#ff8800;animation:spin 1.3s linear infinite}"
            "#cycle{height:100px;background:#ffff00;animation:cycle 0.7s infinite alternate}"
            "#fade{height:100px;animation:fade 20s forwards}"
            "#slide{height:50px;width:100px;background:#aa00aa;transition:width 30s}"
            "input{font-size:40px}",
            "<div id=spin></div><div id=cycle></div><div id=fade></div><div id=slide></div>"
            "<input id=field autofocus value='typed'><script>addEventListener('load', () => {"
            "document.getElementById('slide').style.width = '1000px';"
            "document.getElementById('field').focus(); });</script>"));
    QByteArray first;
    for (int run = 0; run < 2; ++run) {
        const LumacapResult r
            = Shot("/moving", { "--no-animations", "--wait", QString::number(run * 900) });
        ASSERT_EQ(r.exitCode, 0) << Why(r);
        QFile f(Out());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        if (run == 0) {
            first = bytes;
            const QImage img = LoadPng(Out());
            EXPECT_TRUE(Near(img.pixel(50, 250), kYellow))
                << "the cycle ended: " << Hex(img.pixel(50, 250)).toStdString();
            EXPECT_TRUE(Near(img.pixel(50, 350), kGreen)) << "the fade at its end";
            EXPECT_TRUE(Near(img.pixel(900, 425), kPurple)) << "the transition at its end";
        } else {
            EXPECT_TRUE(bytes == first) << "the two captures differ";
        }
    }
}

TEST_F(Shaping, OutDashPutsThePngOnStandardOutputAndOkOnStandardError)
{
    server.Page("/small", Html("body{height:1200px;background:#00ff00}", ""));
    const LumacapResult r = home.Run(
        { "--shot", server.Url("/small"), "--out", "-", "--width", "800", "--wait", "0" });
    ASSERT_EQ(r.exitCode, 0) << Why(r);
    EXPECT_EQ(r.stdErr, QByteArray("OK -\n"));
    const QString piped = home.Dir() + "piped.png";
    QFile f(piped);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(r.stdOut);
    f.close();
    const QImage img = LoadPng(piped);
    ASSERT_EQ(img.size(), QSize(800, 1200));
    EXPECT_TRUE(Near(img.pixel(400, 600), kGreen));
    EXPECT_TRUE(QDir(home.Dir() + "shots").entryList(QDir::Files).isEmpty())
        << "a file was written as well";
    EXPECT_FALSE(QFile::exists(home.Dir() + "-"));
}

} // namespace
