// Automated captures from the command line to the file, with the real
// browser and pages served by the test.
#include "E2eSupport.h"
#include "TestPng.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Stacked full-width bands of the given heights and colours.
std::string Bands(const std::vector<std::pair<int, const char*>>& bands, const char* extraCss = "")
{
    // The zero margin makes rows add up exactly: a band starts at the sum of the heights before
    // it, so tests can work out pixel positions by arithmetic.
    std::string html = "<!DOCTYPE html><html><head><style>html,body{margin:0;padding:0}"
                       "div.band{width:100%}";
    // The extra rules land after the band rule, but each band sets its background inline, so a
    // rule that recolours bands needs !important to win.
    html += extraCss;
    html += "</style></head><body>";
    for (auto& [h, colour] : bands)
        html += "<div class=band style='height:" + std::to_string(h) + "px;background:" + colour
            + "'></div>";
    return html + "</body></html>";
}

// Band i fills rows i * 500 to i * 500 + 499, which makes a page 3000 px tall.
const std::vector<std::pair<int, const char*>> kSixBands = { { 500, "#ff0000" }, { 500, "#00ff00" },
    { 500, "#0000ff" }, { 500, "#ffff00" }, { 500, "#00ffff" }, { 500, "#ff00ff" } };

// Tests compare this with the whole of standard output, so a NOTE or a stray line before or after
// it fails them.
QByteArray OkLine(const QString& path)
{
    return ("OK " + path + "\n").toUtf8();
}

// GoogleTest builds a new fixture for each test, so routes, log and output files start fresh.
// Within one test they are shared by its runs.
class Capture : public ::testing::Test {
protected:
    TestHttpServer server;
    LumacapHome home;

    // Takes a path on the test server, not a full URL. Repeated calls in one test write to the
    // same out.png, so load the image before starting the next run.
    LumacapResult Shot(const std::string& path, QStringList extra = {}, int timeoutMs = 90000)
    {
        QStringList args { "--shot", server.Url(path), "--out", home.Dir() + "out.png" };
        args += extra;
        return home.Run(args, timeoutMs);
    }
    // Must name the same file that Shot passes to --out.
    QString Out() const { return home.Dir() + "out.png"; }
    // The tail of the run's log, at most 6000 characters. Streamed after an assertion, it is
    // evaluated only when that assertion fails.
    std::string Why() const { return home.Log().right(6000).toStdString(); }
};

} // namespace

TEST_F(Capture, FullPageBandsComeOutWhereThePageHasThem)
{
    server.Page("/bands", Bands(kSixBands));
    const LumacapResult r = Shot("/bands", { "--wait", "300" });
    // ASSERT rather than EXPECT: it leaves the test here, so no image is read after a failed run.
    ASSERT_EQ(r.exitCode, 0) << Why();
    EXPECT_EQ(r.stdOut, OkLine(Out()));
    const QImage img = LoadPng(Out());
    // The size has to be settled before the loop, because QImage::pixel is only valid for
    // coordinates inside the image.
    ASSERT_EQ(img.size(), QSize(1440, 3000)) << Why();
    for (int i = 0; i < 6; ++i) {
        const QRgb want = QColor(kSixBands[i].second).rgb();
        // Samples near the top, the middle and near the bottom of each band; band 2 is read at
        // rows 1005, 1250 and 1494. A few pixels are left to each edge, so this does not prove
        // exact edge rows.
        for (int y : { i * 500 + 5, i * 500 + 250, i * 500 + 494 })
            for (int x : { 2, 720, 1437 })
                EXPECT_TRUE(Near(img.pixel(x, y), want))
                    << "band " << i << " at " << x << "," << y << ": "
                    << Hex(img.pixel(x, y)).toStdString();
    }
    EXPECT_TRUE(home.Log().contains("ChromiumLoadEnd: http=200"));
    // The browser must not outlive the run that started it.
    EXPECT_TRUE(home.BrowserProcesses().isEmpty());
}

TEST_F(Capture, ViewportOnlyGivesTheFirstScreen)
{
    server.Page("/bands", Bands(kSixBands));
    const LumacapResult r = Shot("/bands", { "--viewport-only", "--wait", "0" });
    ASSERT_EQ(r.exitCode, 0) << Why();
    const QImage img = LoadPng(Out());
    // Without --width or --height the screen is 1440 x 900, so it holds all of the red band and
    // rows 500 to 899 of the green one.
    ASSERT_EQ(img.size(), QSize(1440, 900));
    EXPECT_TRUE(Near(img.pixel(700, 100), qRgb(255, 0, 0)));
    EXPECT_TRUE(Near(img.pixel(700, 700), qRgb(0, 255, 0)));
    // The page scrolls, but no scrollbar is drawn: the bands reach the right edge.
    EXPECT_TRUE(Near(img.pixel(1439, 100), qRgb(255, 0, 0)))
        << Hex(img.pixel(1439, 100)).toStdString();
    EXPECT_TRUE(Near(img.pixel(1432, 895), qRgb(0, 255, 0)))
        << Hex(img.pixel(1432, 895)).toStdString();
}

TEST_F(Capture, WidthOptionLaysThePageOutAtThatWidth)
{
    // The band is green only when the layout viewport is at most 1100 px wide.
    server.Page("/media",
        Bands({ { 1200, "#ff0000" } },
            "@media (max-width:1100px){div.band{background:#00ff00!important}}"));
    // 1024 meets the 1100 px condition, while the default width of 1440 would leave the band red.
    // The colour therefore shows the layout width, which the image size alone would not.
    const LumacapResult r = Shot("/media", { "--width", "1024", "--wait", "0" });
    ASSERT_EQ(r.exitCode, 0) << Why();
    EXPECT_EQ(r.stdOut, OkLine(Out())); // laid out exactly at 1024: no NOTE
    const QImage img = LoadPng(Out());
    ASSERT_EQ(img.size(), QSize(1024, 1200));
    EXPECT_TRUE(Near(img.pixel(500, 600), qRgb(0, 255, 0)))
        << Hex(img.pixel(500, 600)).toStdString();
}

TEST_F(Capture, WideDocumentKeepsItsWidthWithTheWidthNote)
{
    // The red marker covers columns 1550 to 1599, wholly beyond the requested 1440, so it shows up
    // only if the overflow is really captured.
    server.Page("/wide",
        "<!DOCTYPE html><html><head><style>html,body{margin:0}</style></head><body>"
        "<div style='width:1600px;height:2000px;background:#0000ff'></div>"
        "<div "
        "style='position:absolute;left:1550px;top:0;width:50px;height:50px;background:#ff0000'></"
        "div>"
        "</body></html>");
    const LumacapResult r = Shot("/wide", { "--width", "1440", "--wait", "0" });
    ASSERT_EQ(r.exitCode, 0) << Why();
    // An exact match, including the indentation of the follow-on lines, and the NOTE must come
    // before the OK line.
    EXPECT_EQ(r.stdOut,
        QByteArray("NOTE: requested viewport width 1440 but the page laid out at 1600 px.\n"
                   "      The document overflows horizontally, so the document width wins\n"
                   "      over the viewport width.\n")
            + OkLine(Out()));
    const QImage img = LoadPng(Out());
    ASSERT_EQ(img.size(), QSize(1600, 2000)) << Why();
    EXPECT_TRUE(Near(img.pixel(1575, 25), qRgb(255, 0, 0)))
        << Hex(img.pixel(1575, 25)).toStdString();
    EXPECT_TRUE(Near(img.pixel(800, 1900), qRgb(0, 0, 255)));
}

TEST_F(Capture, ViewportHeightSectionStaysOneScreenTall)
{
    // The expected height is 900 for the 100vh section plus 2000 for the rest. If the viewport
    // were stretched to the full page for the capture, 100vh would grow with it and both the size
    // and the colour border would move.
    server.Page("/hero",
        "<!DOCTYPE html><html><head><style>html,body{margin:0}"
        ".hero{height:100vh;background:#ff0000}.rest{height:2000px;background:#0000ff}</style>"
        "</head><body><div class=hero></div><div class=rest></div></body></html>");
    const LumacapResult r = Shot("/hero", { "--height", "900", "--wait", "0" });
    ASSERT_EQ(r.exitCode, 0) << Why();
    const QImage img = LoadPng(Out());
    ASSERT_EQ(img.size(), QSize(1440, 2900)) << Why();
    // Rows 895 and 905 lie on either side of the border at row 900.
    EXPECT_TRUE(Near(img.pixel(700, 895), qRgb(255, 0, 0)));
    EXPECT_TRUE(Near(img.pixel(700, 905), qRgb(0, 0, 255)));
    EXPECT_TRUE(Near(img.pixel(700, 2890), qRgb(0, 0, 255)));
}

TEST_F(Capture, LazyImagesFarBelowTheFirstScreenAreDrawn)
{
    TestHttpServer::Response png;
    png.contentType = "image/png";
    png.body = SolidPng(400, 300, qRgb(0, 160, 0)).toStdString();
    server.Route("/green.png", png);
    // The width and height attributes reserve the image's box, so the page is 5000 + 300 + 1000 =
    // 6300 px tall even if the picture never loads. The size check alone therefore proves nothing
    // about lazy loading; the pixel and the request count do.
    server.Page("/lazy",
        "<!DOCTYPE html><html><head><style>html,body{margin:0;background:#fff}</style></head><body>"
        "<div style='height:5000px'></div>"
        "<img loading=lazy src='/green.png' width=400 height=300 style='display:block'>"
        "<div style='height:1000px'></div></body></html>");
    const LumacapResult r = Shot("/lazy", { "--wait", "500" });
    ASSERT_EQ(r.exitCode, 0) << Why();
    const QImage img = LoadPng(Out());
    ASSERT_EQ(img.size(), QSize(1440, 6300)) << Why();
    // The image covers rows 5000 to 5299 and columns 0 to 399, so this is its centre.
    EXPECT_TRUE(Near(img.pixel(200, 5150), qRgb(0, 160, 0)))
        << Hex(img.pixel(200, 5150)).toStdString();
    // At least one request, not exactly one, so a repeated fetch is accepted.
    EXPECT_GE(server.Hits("/green.png"), 1);
}

TEST_F(Capture, WaitZeroStartsAndMeasuresAtOnce)
{
    server.Page("/bands", Bands(kSixBands));
    const LumacapResult r = Shot("/bands", { "--wait", "0" });
    ASSERT_EQ(r.exitCode, 0) << Why();
    EXPECT_EQ(LoadPng(Out()).size(), QSize(1440, 3000));
    const QString log = home.Log();
    // Fails only if both fragments are in the log; either one alone is accepted.
    EXPECT_FALSE(log.contains("Waiting") && log.contains("for lazy content")) << Why();
    // The browser is asked for as soon as the engine runs, not a tick later.
    const qsizetype asked
        = log.indexOf("ContextInitialized: the engine runs, asking for the browser now");
    // indexOf gives -1 for a missing line. A missing first line fails asked >= 0, and a missing
    // second line fails created > asked, so both must be present and in this order.
    const qsizetype created = log.indexOf("AutoRetryTick #1 phaseA: CreateBrowser -> true");
    EXPECT_TRUE(asked >= 0 && created > asked) << Why();
}

TEST_F(Capture, NotFoundPageIsStillCaptured)
{
    server.Page("/gone", Bands({ { 1000, "#00ff00" } }), 404);
    // An HTTP error status with a body still counts as a loaded page: exit code 0 and a normal
    // image, unlike a connection that fails.
    const LumacapResult r = Shot("/gone", { "--wait", "0" });
    ASSERT_EQ(r.exitCode, 0) << Why();
    EXPECT_TRUE(home.Log().contains("ChromiumLoadEnd: http=404"));
    EXPECT_EQ(LoadPng(Out()).size(), QSize(1440, 1000));
}

TEST_F(Capture, RefusedConnectionEndsWithExitThree)
{
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(ClosedPort());
    // Calls Run directly, because Shot can only build URLs of the test server.
    const LumacapResult r = home.Run({ "--shot", url, "--out", Out() }, 60000);
    EXPECT_EQ(r.exitCode, 3) << Why();
    EXPECT_TRUE(r.stdOut.isEmpty());
    EXPECT_TRUE(home.Log().contains("ChromiumLoadError: code=-102")) << Why();
    // The fixture's folder is new for this test, so a file here could only come from this run.
    EXPECT_FALSE(QFileInfo::exists(Out()));
    EXPECT_TRUE(home.BrowserProcesses().isEmpty());
}

TEST_F(Capture, PageThatNeverFinishesLoadingEndsWithExitThree)
{
    TestHttpServer::Response hang;
    hang.hang = true;
    server.Route("/never", hang);
    // The 80 s limit is well above the 45 s upper bound below, so it is the program's own 30 s
    // timeout that should end the run.
    const LumacapResult r = Shot("/never", {}, 80000);
    EXPECT_EQ(r.exitCode, 3) << Why();
    EXPECT_TRUE(r.stdOut.isEmpty());
    EXPECT_TRUE(home.Log().contains("AutoRetryTick: gave up waiting for the page to load (30s)"));
    // Allows a little less than the 30 s named in the log, and up to 15 s more for starting and
    // closing down.
    EXPECT_GT(r.elapsedMs, 28000);
    EXPECT_LT(r.elapsedMs, 45000);
    EXPECT_TRUE(home.BrowserProcesses().isEmpty());
}

TEST_F(Capture, DefaultOutputGoesToTheShotsFolder)
{
    server.Page("/bands", Bands(kSixBands));
    // Shot always adds --out, so the default path can only be tested through Run.
    const LumacapResult r = home.Run({ "--shot", server.Url("/bands"), "--wait", "0" });
    ASSERT_EQ(r.exitCode, 0) << Why();
    // The dot does not match a line break and the pattern is anchored at the start, so a NOTE
    // ahead of the OK line would fail the match. The group captures the full path for the checks
    // below.
    static const QRegularExpression ok("^OK (.*/shots/shot_\\d{8}_\\d{6}\\.png)\n$");
    const auto m = ok.match(QString::fromUtf8(r.stdOut));
    ASSERT_TRUE(m.hasMatch()) << r.stdOut.toStdString();
    // The pattern accepts any folder called shots; this ties it to the one in this test's own
    // folder.
    EXPECT_EQ(QFileInfo(m.captured(1)).absolutePath(), QDir(home.Dir() + "shots").absolutePath());
    EXPECT_EQ(LoadPng(m.captured(1)).size(), QSize(1440, 3000));
}

TEST_F(Capture, UnwritableOutputIsAFailureNotASuccess)
{
    server.Page("/bands", Bands(kSixBands));
    const QString out = home.Dir() + "no/such/folder/out.png";
    const LumacapResult r
        = home.Run({ "--shot", server.Url("/bands"), "--out", out, "--wait", "0" });
    // Code 4 means the image could not be written, as opposed to 3 for a page that did not load.
    EXPECT_EQ(r.exitCode, 4) << Why();
    EXPECT_TRUE(r.stdOut.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(out));
}

// A page of 1440 x 9000 (12,960,000 px) is taken in two slabs of 6944 px
// and stitched without a seam: every band edge is on its own row, also
// beside the slab seams. A header fixed to the viewport is drawn once, at
// the top, not again at the top of every slab.
TEST_F(Capture, TallPageIsTakenInSlabsAndStitchedWithoutSeams)
{
    // Nine different colours, one per 1000 rows, so a row taken from the wrong band shows up as a
    // wrong colour.
    const char* colours[] = { "#ff0000", "#00ff00", "#0000ff", "#ffff00", "#00ffff", "#ff8000",
        "#8000ff", "#008080", "#804000" };
    std::vector<std::pair<int, const char*>> bands;
    for (const char* colour : colours)
        bands.push_back({ 1000, colour });
    server.Page("/tall", Bands(bands));
    const LumacapResult r = Shot("/tall", { "--wait", "0" });
    ASSERT_EQ(r.exitCode, 0) << Why();
    EXPECT_EQ(r.stdOut, OkLine(Out()));
    // 1440 x 6944 is 9,999,360 px, just within the 10M limit; one more row would pass it. The
    // second slab has the remaining 2056 rows to supply. The total is logged as 12M because 12.96
    // is cut, not rounded.
    EXPECT_TRUE(home.Log().contains(
        "SendCaptureScreenshot: total 1440x9000 = 12M px exceeds SafeSingleShotPixels (10M px) "
        "-> CHUNKED capture: 2 slabs of 1440x6944 (shrink=0)"))
        << Why();
    EXPECT_TRUE(home.Log().contains("StitchChunks: 2 chunks -> 1440x9000 px, png bytes=")) << Why();
    QImage img = LoadPng(Out());
    ASSERT_EQ(img.size(), QSize(1440, 9000)) << Why();
    // Integer division picks the band: row 6999 gives 6 and row 7000 gives 7. Valid only for rows
    // 0 to 8999.
    const auto bandAt = [&](int y) { return QColor(colours[y / 1000]).rgb(); };
    std::vector<int> rows;
    const int seam = 6944;
    // Rows 6942 to 6946 all lie in band 6, so they reveal a blank or foreign row at the seam. A
    // shift of the second slab is caught by the band edges at 7000 and 8000 instead.
    for (int y = seam - 2; y <= seam + 2; ++y)
        rows.push_back(y);
    // Takes the last row of one band and the first row of the next, so a shift of a single row is
    // noticed.
    for (int edge = 1000; edge < 9000; edge += 1000)
        rows.insert(rows.end(), { edge - 1, edge });
    rows.insert(rows.end(), { 0, 8999 });
    for (int y : rows)
        for (int x : { 0, 720, 1439 })
            EXPECT_TRUE(Near(img.pixel(x, y), bandAt(y)))
                << x << "," << y << ": " << Hex(img.pixel(x, y)).toStdString();

    const std::string withHeader = [&] {
        std::string html = Bands(
            bands, "header{position:fixed;top:0;left:0;right:0;height:60px;background:#ff00ff}");
        // The 6 is the length of "<body>", which puts the header just inside the body. Being
        // fixed, it takes no room in the layout and the page stays 9000 px tall.
        html.insert(html.find("<body>") + 6, "<header></header>");
        return html;
    }();
    server.Page("/fixed", withHeader);
    const LumacapResult fixed = Shot("/fixed", { "--wait", "0" });
    ASSERT_EQ(fixed.exitCode, 0) << Why();
    img = LoadPng(Out());
    ASSERT_EQ(img.size(), QSize(1440, 9000)) << Why();
    // None of the nine bands is magenta, so a magenta pixel can only come from the header.
    const QRgb magenta = qRgb(255, 0, 255);
    EXPECT_TRUE(Near(img.pixel(720, 30), magenta)) << Hex(img.pixel(720, 30)).toStdString();
    int headerRows = 0;
    // Starts below the 60 px header and scans every remaining row, so a second copy is found
    // wherever a slab begins.
    for (int y = 100; y < 9000; ++y)
        if (Near(img.pixel(720, y), magenta) || Near(img.pixel(5, y), magenta))
            ++headerRows;
    EXPECT_EQ(headerRows, 0) << "the fixed header is drawn again below the top";
}

// A page far wider than the browser can lay out whole: the image is its
// left part up to the safe width, at 100%, and the run says so.
TEST_F(Capture, VeryWidePageIsCutToTheSafeWidth)
{
    const char* colours[] = { "#ff0000", "#00ff00", "#0000ff", "#ffff00" };
    std::string html = "<!DOCTYPE html><html><head><style>html,body{margin:0}"
                       "div.c{position:absolute;top:0;width:1000px;height:1800px}</style></head>"
                       "<body><div style='width:3000000px;height:1800px;background:#808080'></div>";
    // Sixteen columns reach 16,000 px, past the cut at 15,625, so the kept part is covered with
    // colour and the grey filler should not appear in it.
    for (int i = 0; i < 16; ++i)
        html += "<div class=c style='left:" + std::to_string(i * 1000)
            + "px;background:" + colours[i % 4] + "'></div>";
    server.Page("/wide", html + "</body></html>");

    const LumacapResult r = Shot("/wide", { "--wait", "0" });
    ASSERT_EQ(r.exitCode, 0) << Why();
    // Both notes are expected, first the one on overflow and then the one on the cut, followed by
    // the OK line.
    EXPECT_EQ(r.stdOut,
        QByteArray("NOTE: requested viewport width 1440 but the page laid out at 3000000 px.\n"
                   "      The document overflows horizontally, so the document width wins\n"
                   "      over the viewport width.\n"
                   "NOTE: page width 3000000 px exceeds the safe width of 15625 px -> output "
                   "width cut to 15625 px (height not scaled - output stays 100%).\n")
            + OkLine(Out()));
    EXPECT_TRUE(home.Log().contains("SendCaptureScreenshot: page width 3000000 exceeds the safe "
                                    "width 15625 -> width cut, height not scaled (100%)"))
        << Why();
    const QImage img = LoadPng(Out());
    ASSERT_EQ(img.size(), QSize(15625, 1800)) << Why();
    for (int i = 0; i < 16; ++i) {
        const QRgb want = QColor(colours[i % 4]).rgb();
        // Column 15 is cut after 625 px, so its right sample would be 15,998; min moves it to
        // 15,624, the last column of the image.
        for (int x : { i * 1000 + 1, i * 1000 + 500, std::min(i * 1000 + 998, 15624) })
            for (int y : { 0, 255, 256, 900, 1799 })
                EXPECT_TRUE(Near(img.pixel(x, y), want))
                    << "column " << i << " at " << x << "," << y << ": "
                    << Hex(img.pixel(x, y)).toStdString();
    }
    EXPECT_TRUE(home.BrowserProcesses().isEmpty());

    // The first screen alone needs no cut.
    const LumacapResult screen = Shot("/wide", { "--wait", "0", "--viewport-only" });
    ASSERT_EQ(screen.exitCode, 0) << Why();
    // The page still overflows, but no NOTE is expected when only the first screen is taken.
    EXPECT_EQ(screen.stdOut, OkLine(Out()));
    const QImage first = LoadPng(Out());
    ASSERT_EQ(first.size(), QSize(1440, 900));
    // The screen shows column 0 and the first 440 px of column 1, hence red at 500 and green at
    // 1300.
    EXPECT_TRUE(Near(first.pixel(500, 450), qRgb(255, 0, 0)));
    EXPECT_TRUE(Near(first.pixel(1300, 800), qRgb(0, 255, 0)));
    EXPECT_TRUE(home.BrowserProcesses().isEmpty());
}

TEST_F(Capture, ParallelRunsFromOneFolderAllSucceed)
{
    server.Page("/bands", Bands(kSixBands));
    constexpr int kRuns = 3;
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < kRuns; ++i) {
        auto p = std::make_unique<QProcess>();
        // setProcessEnvironment replaces the whole inherited environment, so the system's
        // variables are copied first.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(home.Dir());
        // start returns without waiting for the run to end, which lets all three overlap. They
        // share the program and the working folder, but each writes its own file.
        p->start(home.Exe(),
            { "--shot", server.Url("/bands"), "--out", home.Dir() + QString("par%1.png").arg(i),
                "--wait", "0" });
        // QProcess can be neither copied nor moved, so the vector holds pointers.
        runs.push_back(std::move(p));
    }
    for (int i = 0; i < kRuns; ++i) {
        QProcess& p = *runs[i];
        // On a failure here the vector is destroyed, and the QProcess destructor kills the runs
        // that are still going.
        ASSERT_TRUE(p.waitForFinished(90000)) << Why();
        EXPECT_EQ(p.exitCode(), 0) << "run " << i << "\n" << Why();
        const QString out = home.Dir() + QString("par%1.png").arg(i);
        EXPECT_EQ(p.readAllStandardOutput(), OkLine(out));
        EXPECT_EQ(LoadPng(out).size(), QSize(1440, 3000));
    }
    // Checked only after every run has ended, since a run still working would rightly have a
    // browser.
    EXPECT_TRUE(home.BrowserProcesses().isEmpty());
}

// A run that fails says why on standard error, in one line, and nothing on
// standard output.
TEST_F(Capture, AFailureSaysWhyOnStandardError)
{
    struct Row {
        const char* name;
        QStringList args;
        int exitCode;
        QString says;
    } rows[] = {
        { "refused connection",
            { "--shot", QStringLiteral("http://127.0.0.1:%1/").arg(ClosedPort()), "--out", Out() },
            3, "lumacap: the page did not load (-102): net::ERR_CONNECTION_REFUSED" },
        { "output folder missing",
            { "--shot", server.Url("/page"), "--out", home.Dir() + "no/such/dir/x.png", "--wait",
                "0" },
            4, "lumacap: the PNG could not be written to " + home.Dir() + "no/such/dir/x.png" },
    };
    // The rows above only build the URL; the route has to exist before the first run that asks for
    // it. The page loads normally, so the second row can fail only at writing the file.
    server.Page("/page", "<p>hello</p>");
    for (const Row& row : rows) {
        // Adds the row's name to each failure message until the end of this pass.
        SCOPED_TRACE(row.name);
        const LumacapResult r = home.Run(row.args);
        EXPECT_EQ(r.exitCode, row.exitCode) << Why();
        EXPECT_TRUE(r.stdOut.isEmpty());
        // Compares the whole of standard error, so extra output from the browser or Qt would fail
        // the test too.
        EXPECT_EQ(QString::fromUtf8(r.stdErr), row.says + "\n");
    }
}
