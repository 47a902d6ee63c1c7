// Captures compared with what the browser itself draws, and the cases where
// a page's own behaviour would otherwise leave the image wrong or the run
// silent about a difference.
#include "E2eSupport.h"
#include "TestPng.h"

#include <QColor>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The mean absolute difference per channel of two images of one size.
double MeanDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 255.0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            sum += std::abs(qRed(ra[x]) - qRed(rb[x])) + std::abs(qGreen(ra[x]) - qGreen(rb[x]))
                + std::abs(qBlue(ra[x]) - qBlue(rb[x]));
        }
    }
    return sum / (3.0 * a.width() * a.height());
}

QString BrowserExe()
{
    const QString chosen = qEnvironmentVariable("LUMACAP_BROWSER");
    if (!chosen.isEmpty())
        return chosen;
    return QStandardPaths::findExecutable(QStringLiteral("chromium-headless-shell"));
}

// The browser on its own, in its normal process model, at one window size.
QImage BrowserScreenshot(const QString& url, int width, int height, const QString& dir)
{
    const QString out = dir + QStringLiteral("reference.png");
    QProcess p;
    p.start(BrowserExe(),
        { "--headless", "--no-sandbox", "--hide-scrollbars",
            "--user-data-dir=" + dir + "ref_profile",
            QStringLiteral("--window-size=%1,%2").arg(width).arg(height), "--screenshot=" + out,
            url });
    if (!p.waitForFinished(60000))
        p.kill();
    return LoadPng(out);
}

const char kTwoFontPage[] = R"(<!DOCTYPE html><html><head><style>
html,body{margin:0;background:#fff}body{padding:24px 40px;width:900px}
h1{font:bold 30px 'DejaVu Serif',serif}
.s{font:17px/1.45 'DejaVu Sans',sans-serif}.r{font:italic 19px/1.5 'DejaVu Serif',serif}
</style></head><body>
<h1>Quarterly notes on layout</h1>
<p class=s>The quick brown fox jumps over the lazy dog while the committee reviews the minutes of
the previous meeting, which ran long because nobody could agree on the order of the agenda items
or the colour of the new banners.</p>
<p class=r>Typography decides where every line breaks: a glyph a fraction of a pixel wider pushes
a word to the next line, and everything below moves down with it, paragraph after paragraph.</p>
<p class=s>Tables, cards and articles all depend on the same metrics. Hinting, subpixel
positioning and the font's own advance widths combine into the width of a line, and the width of
a line decides the height of the block.</p>
<p class=r>A fourth paragraph closes the page with one more sentence in the serif face, long
enough to wrap twice at this width so that a different break would show clearly.</p>
</body></html>)";

std::string FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

const char* const kBandColours[]
    = { "#ff0000", "#00ff00", "#0000ff", "#ffff00", "#00ffff", "#ff00ff", "#800000", "#008000" };

// Eight bands of 1000 px, each inside an element that opens as given.
std::string EightBands(const std::string& open, const std::string& close)
{
    std::string html;
    for (const char* colour : kBandColours)
        html += open + "<div style='height:1000px;background:" + colour + "'></div>" + close;
    return html;
}

// Each band's colour in the middle of its place.
void ExpectEightBands(const QImage& img)
{
    ASSERT_EQ(img.size(), QSize(1440, 8000));
    for (int i = 0; i < 8; ++i) {
        const QRgb want = QColor(QString::fromLatin1(kBandColours[i])).rgb();
        for (int y : { i * 1000 + 20, i * 1000 + 500, i * 1000 + 980 })
            EXPECT_TRUE(Near(img.pixel(720, y), want))
                << "band " << i << " at y=" << y << ": " << Hex(img.pixel(720, y)).toStdString();
    }
}

class Fidelity : public ::testing::Test {
protected:
    TestHttpServer server;
    LumacapHome home;

    LumacapResult Shot(const std::string& path, QStringList extra = {}, int timeoutMs = 90000)
    {
        QStringList args { "--shot", server.Url(path), "--out", Out() };
        args += extra;
        return home.Run(args, timeoutMs);
    }
    QString Out() const { return home.Dir() + "out.png"; }
    std::string Why() const { return home.Log().right(6000).toStdString(); }
};

TEST_F(Fidelity, TextIsDrawnAsTheBrowserDrawsItOnItsOwn)
{
    server.Page("/", kTwoFontPage);
    const QImage reference = BrowserScreenshot(server.Url("/"), 1440, 900, home.Dir());
    ASSERT_EQ(reference.size(), QSize(1440, 900));

    const LumacapResult r = Shot("/", { "--wait", "0" });
    ASSERT_EQ(r.exitCode, 0) << Why();
    const QImage shot = LoadPng(Out());
    ASSERT_EQ(shot.size(), QSize(1440, 900));
    EXPECT_LT(MeanDifference(shot, reference), 1.5) << "lines wrap or glyphs sit elsewhere";
}

TEST_F(Fidelity, AnErrorStatusIsCapturedWithItsNote)
{
    server.Page("/gone",
        "<!DOCTYPE html><html><body style='margin:0;background:#c00'>"
        "<h1>Not here</h1></body></html>",
        404);
    const LumacapResult r = Shot("/gone", { "--wait", "0" });
    ASSERT_EQ(r.exitCode, 0) << Why();
    EXPECT_EQ(r.stdOut,
        "NOTE: the server answered HTTP status 404 -> the image shows the page it sent with that "
        "status.\nOK "
            + Out().toUtf8() + "\n");
    EXPECT_TRUE(Near(LoadPng(Out()).pixel(700, 600), qRgb(0xcc, 0, 0)));
}

// 8000 x 20000 at 4 bytes a pixel is 610 MB: the image ends at the 6553 rows
// the 200 MiB budget holds, the run says so, and what lies below is never
// asked of the browser.
TEST_F(Fidelity, TheStitchBudgetCutIsToldAndNothingBelowItIsCaptured)
{
    std::string html = "<!DOCTYPE html><html><head><style>html,body{margin:0}div{height:2000px}"
                       "</style></head><body>";
    const char* colours[] = { "#ff0000", "#00ff00", "#0000ff", "#ffff00", "#00ffff" };
    for (int i = 0; i < 10; ++i)
        html += std::string("<div style='background:") + colours[i % 5] + "'></div>";
    server.Page("/wide", html + "</body></html>");
    const LumacapResult r = Shot("/wide", { "--width", "8000", "--wait", "0" });
    ASSERT_EQ(r.exitCode, 0) << Why();
    EXPECT_EQ(r.stdOut,
        "NOTE: page height 20000 px at width 8000 px exceeds the 200 MiB stitch budget -> output "
        "height truncated to 6553 px (width not scaled - output stays 100%).\nOK "
            + Out().toUtf8() + "\n");
    QImageReader reader(Out(), "PNG");
    reader.setAllocationLimit(320); // above Qt's default of 128 MB
    const QImage img = reader.read();
    ASSERT_EQ(img.size(), QSize(8000, 6553));
    EXPECT_TRUE(Near(img.pixel(4000, 6552), qRgb(0xff, 0xff, 0)))
        << Hex(img.pixel(4000, 6552)).toStdString();

    int slabs = 0, below = 0;
    for (const QString& line : home.LogLines()) {
        if (!line.contains("SendChunk: index="))
            continue;
        ++slabs;
        below += line.section("y=", 1).section(',', 0, 0).toInt() >= 6553;
    }
    EXPECT_EQ(below, 0) << "slabs asked for below the cut";
    EXPECT_EQ(slabs, 6);
}

// Lazy images that the full-size layout asks for and whose server answers
// 1.5 s later are drawn: the capture waits for them.
TEST_F(Fidelity, ImagesAnsweredLateAfterTheFullSizeLayoutAreDrawn)
{
    TestHttpServer::Response late;
    late.contentType = "image/png";
    late.body = SolidPng(300, 300, qRgb(0, 160, 0)).toStdString();
    late.delayMs = 1500;
    std::string html = "<!DOCTYPE html><html><head><style>html,body{margin:0}"
                       "img{position:absolute;left:100px;width:300px;height:300px}"
                       "</style></head><body style='height:3000px'>";
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        server.Route("/late" + n + ".png", late);
        html += "<img loading=lazy src='/late" + n
            + ".png' style='top:" + std::to_string(1200 + i * 600) + "px'>";
    }
    server.Page("/", html + "</body></html>");
    const LumacapResult r = Shot("/", { "--wait", "0" });
    ASSERT_EQ(r.exitCode, 0) << Why();
    const QImage img = LoadPng(Out());
    ASSERT_EQ(img.size(), QSize(1440, 3000));
    for (int i = 0; i < 3; ++i) {
        const int y = 1350 + i * 600;
        EXPECT_TRUE(Near(img.pixel(250, y), qRgb(0, 160, 0)))
            << "image " << i << ": " << Hex(img.pixel(250, y)).toStdString();
    }
    EXPECT_TRUE(home.Log().contains("WaitForQuiet: page quiet after ")) << Why();
}

// After the load, an image and a fetch whose requests never end: the fetch
// stops counting once it is a few seconds old, the image holds the capture
// for at most 10 s, and the log names it.
TEST_F(Fidelity, ARequestThatNeverEndsHoldsTheCaptureOnlyForTheBound)
{
    TestHttpServer::Response hang;
    hang.hang = true;
    server.Route("/never.png", hang);
    server.Route("/poll", hang);
    server.Page("/",
        "<!DOCTYPE html><html><body style='margin:0;background:#00f'><script>"
        "onload = () => { fetch('/poll'); const i = new Image(50, 50);"
        " i.src = '/never.png'; document.body.appendChild(i); };"
        "</script></body></html>");
    const LumacapResult r = Shot("/", { "--wait", "0" });
    ASSERT_EQ(r.exitCode, 0) << Why();
    EXPECT_LT(r.elapsedMs, 25000);
    EXPECT_TRUE(home.Log().contains("WaitForQuiet: not quiet after 10000 ms, capturing anyway; "
                                    "still pending: 1 image ["
        + server.Url("/never.png") + "]"))
        << Why();
    EXPECT_TRUE(Near(LoadPng(Out()).pixel(700, 500), qRgb(0, 0, 0xff)));
}

// Sections the browser does not paint while off screen are painted for the capture.
TEST_F(Fidelity, SectionsWithContentVisibilityAutoAreAllDrawn)
{
    server.Page("/",
        "<!DOCTYPE html><html><head><style>html,body{margin:0}"
        "section{content-visibility:auto;contain-intrinsic-size:auto 1000px}"
        "</style></head><body>"
            + EightBands("<section>", "</section>") + "</body></html>");
    const LumacapResult r = Shot("/", { "--wait", "0" });
    ASSERT_EQ(r.exitCode, 0) << Why();
    ExpectEightBands(LoadPng(Out()));
    EXPECT_TRUE(home.Log().contains(
        "PreparePage: 8 elements with content-visibility:auto rendered visible for the capture"));
}

// A web font served late is drawn in that font: the image matches the one
// of the font served at once, and the fallback would not.
TEST_F(Fidelity, AWebFontServedLateIsDrawnInThatFont)
{
    TestHttpServer::Response font;
    font.contentType = "font/ttf";
    font.body = FileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf");
    ASSERT_FALSE(font.body.empty());
    server.Route("/now.ttf", font);
    font.delayMs = 1500;
    server.Route("/late.ttf", font);
    // The font is asked for only once the page has loaded, so that nothing of
    // the load waits for it.
    const auto page = [](const std::string& src) {
        return "<!DOCTYPE html><html><head><style>@font-face{font-family:Web;src:url(" + src
            + ")}html,body{margin:0}p{font:28px serif;margin:20px}.web p{font-family:Web,serif}"
              "</style><script>onload = () => { document.body.className = 'web'; };</script>"
              "</head><body><p>Sphinx of black quartz, judge my vow.</p><p>Pack my box with "
              "five dozen liquor jugs.</p></body></html>";
    };
    server.Page("/now", page("/now.ttf"));
    server.Page("/late", page("/late.ttf"));
    server.Page("/none", page("/missing.ttf"));
    QImage shots[3];
    const char* paths[] = { "/now", "/late", "/none" };
    for (int i = 0; i < 3; ++i) {
        const LumacapResult r = Shot(paths[i], { "--wait", "0", "--viewport-only" });
        ASSERT_EQ(r.exitCode, 0) << paths[i] << "\n" << Why();
        shots[i] = LoadPng(Out());
    }
    EXPECT_LT(MeanDifference(shots[1], shots[0]), 0.5) << "the late font is drawn";
    EXPECT_GT(MeanDifference(shots[2], shots[0]), 0.5) << "the fallback looks different";
}

// An application shell: html and body as tall as the viewport, clipped, the
// content scrolling inside a div. The div is expanded for the capture.
TEST_F(Fidelity, ContentScrollingInsideAnElementIsCapturedWhole)
{
    server.Page("/",
        "<!DOCTYPE html><html><head><style>html,body{margin:0;height:100%;"
        "overflow:hidden}#feed{height:100%;overflow-y:auto}</style></head><body>"
        "<div id=feed class=panel>"
            + EightBands("", "") + "</div></body></html>");
    const LumacapResult r = Shot("/", { "--wait", "0" });
    ASSERT_EQ(r.exitCode, 0) << Why();
    EXPECT_EQ(r.stdOut,
        "NOTE: the page scrolls inside div#feed.panel -> expanded from 900 to 8000 px for the "
        "capture (the page itself does not scroll).\nOK "
            + Out().toUtf8() + "\n");
    ExpectEightBands(LoadPng(Out()));
    EXPECT_TRUE(home.Log().contains("PreparePage: the page scrolls inside div#feed.panel -> "
                                    "expanded from 900 to 8000 px for the capture"));
}

// A document viewer: an application shell whose scrolling element is empty
// at the load and filled from the pages its script fetches afterwards (the
// server answers 400 ms late), each page with a lazy image of its own.
// Without a settle wait the image still holds every page and its picture,
// and a second capture of it is the same image.
TEST_F(Fidelity, AScrollerFilledAfterTheLoadIsCapturedWhole)
{
    const char* const colours[] = { "#ff0000", "#00ff00", "#0000ff", "#ffff00", "#00ffff",
        "#ff00ff", "#800000", "#008000", "#000080", "#808000", "#008080", "#800080" };
    std::string list;
    for (const char* colour : colours)
        list += std::string(list.empty() ? "" : ",") + "\"" + colour + "\"";
    TestHttpServer::Response pages;
    pages.contentType = "application/json";
    pages.body = "{\"pages\":[" + list + "]}";
    pages.delayMs = 400;
    server.Route("/pages.json", pages);
    TestHttpServer::Response picture;
    picture.contentType = "image/png";
    picture.body = SolidPng(200, 200, qRgb(40, 40, 40)).toStdString();
    picture.delayMs = 300;
    for (int i = 0; i < 12; ++i)
        server.Route("/picture" + std::to_string(i) + ".png", picture);
    server.Page("/",
        "<!DOCTYPE html><html><head><style>html,body{margin:0;height:100%;overflow:hidden}"
        "#viewer{height:100%;overflow-y:auto}.page{height:600px;overflow:hidden}"
        ".page img{display:block;margin:100px;width:200px;height:200px}</style><script>"
        "onload = () => fetch('/pages.json').then((r) => r.json()).then((doc) => {"
        " const viewer = document.getElementById('viewer');"
        " doc.pages.forEach((colour, i) => {"
        "  const page = document.createElement('div'); page.className = 'page';"
        "  page.style.background = colour;"
        "  page.innerHTML = `<img loading=lazy src='/picture${i}.png'>`;"
        "  viewer.appendChild(page); }); });"
        "</script></head><body><div id=viewer></div></body></html>");

    QImage shots[2];
    for (QImage& shot : shots) {
        QFile::remove(Out());
        const LumacapResult r = Shot("/", { "--wait", "0" });
        ASSERT_EQ(r.exitCode, 0) << Why();
        EXPECT_EQ(r.stdOut.toStdString(),
            "NOTE: the page scrolls inside div#viewer -> expanded from 900 to 7200 px for the "
            "capture (the page itself does not scroll).\nOK "
                + Out().toStdString() + "\n");
        shot = LoadPng(Out());
        ASSERT_EQ(shot.size(), QSize(1440, 7200)) << Why();
        for (int i = 0; i < 12; ++i) {
            const QRgb want = QColor(QString::fromLatin1(colours[i])).rgb();
            for (int y : { i * 600 + 20, i * 600 + 580 })
                EXPECT_TRUE(Near(shot.pixel(720, y), want))
                    << "page " << i << " at y=" << y << ": "
                    << Hex(shot.pixel(720, y)).toStdString();
            EXPECT_TRUE(Near(shot.pixel(200, i * 600 + 200), qRgb(40, 40, 40)))
                << "picture " << i << ": " << Hex(shot.pixel(200, i * 600 + 200)).toStdString();
        }
        EXPECT_TRUE(home.Log().contains(
            "PreparePage: the page grew from 900 to 7200 px -> laid out at full size again"))
            << Why();
    }
    EXPECT_EQ(server.Hits("/pages.json"), 2);
    EXPECT_TRUE(shots[0] == shots[1]) << "two captures in a row differ";
}

} // namespace

// A page that decides from its size while it loads (a script in its head,
// the srcset candidate of its first layout) sees the viewport asked for,
// whatever the wait.
TEST_F(Fidelity, ThePageIsLaidOutAtTheAskedSizeFromItsFirstLayout)
{
    const std::pair<int, QRgb> candidates[]
        = { { 375, qRgb(255, 0, 0) }, { 1440, qRgb(0, 200, 0) }, { 2560, qRgb(0, 0, 255) } };
    TestHttpServer::Response image;
    image.contentType = "image/png";
    for (const auto& [w, colour] : candidates) {
        image.body = SolidPng(64, 64, colour).toStdString();
        server.Route("/c" + std::to_string(w) + ".png", image);
    }
    // The head's script paints the page's top band green when the first
    // layout already has the size asked, red when it has not.
    for (const auto& [width, colour] : candidates) {
        (void)colour;
        server.Page("/first" + std::to_string(width),
            "<!DOCTYPE html><html><head><style>html,body{margin:0}#band{height:100px}"
            "img{display:block;width:200px;height:200px}</style><script>"
            "window.firstSize = innerWidth + 'x' + innerHeight;"
            "document.addEventListener('DOMContentLoaded', () => {"
            " document.getElementById('band').style.background = window.firstSize === '"
                + std::to_string(width)
                + "x900' ? '#00c800' : '#ff0000'; });"
                  "</script></head><body><div id=band></div>"
                  "<img srcset='/c375.png 375w, /c1440.png 1440w, /c2560.png 2560w' "
                  "sizes='100vw'><div style='height:1500px'></div></body></html>");
    }
    for (const auto& [width, colour] : candidates) {
        // --wait 0, and the default wait (no --wait).
        for (const char* wait : { "0", "" }) {
            SCOPED_TRACE(std::to_string(width) + " px, --wait " + (*wait ? wait : "default"));
            QFile::remove(Out());
            QStringList args { "--shot", server.Url("/first" + std::to_string(width)), "--out",
                Out(), "--width", QString::number(width) };
            if (*wait)
                args << "--wait" << wait;
            const LumacapResult r = home.Run(args);
            ASSERT_EQ(r.exitCode, 0) << Why();
            const QImage img = LoadPng(Out());
            ASSERT_EQ(img.width(), width) << Why();
            EXPECT_TRUE(Near(img.pixel(width / 2, 50), qRgb(0, 200, 0), 24))
                << "the head's script saw another size: "
                << Hex(img.pixel(width / 2, 50)).toStdString();
            EXPECT_TRUE(Near(img.pixel(100, 200), colour, 24))
                << "srcset candidate " << Hex(img.pixel(100, 200)).toStdString();
        }
    }
}
