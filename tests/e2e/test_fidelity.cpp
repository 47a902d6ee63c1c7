// Captures compared with what the browser itself draws, and the cases where
// a page's own behaviour would otherwise leave the image wrong or the run
// silent about a difference.
#include "E2eSupport.h"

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
        "status.\r\nOK "
            + Out().toUtf8() + "\r\n");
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
        "height truncated to 6553 px (width not scaled - output stays 100%).\r\nOK "
            + Out().toUtf8() + "\r\n");
    QImageReader reader(Out(), "PNG");
    reader.setAllocationLimit(320); // above Qt's default of 128 MB
    const QImage img = reader.read();
    ASSERT_EQ(img.size(), QSize(8000, 6553));
    EXPECT_TRUE(Near(img.pixel(4000, 6552), qRgb(0xff, 0xff, 0)))
        << Hex(img.pixel(4000, 6552)).toStdString();

    int slabs = 0;
    for (const QString& line : home.LogLines()) {
        const qsizetype at = line.indexOf("SendChunk: index=");
        if (at < 0)
            continue;
        ++slabs;
        const int y = line.section("y=", 1).section(',', 0, 0).toInt();
        EXPECT_LT(y, 6553) << line.toStdString();
    }
    EXPECT_EQ(slabs, 14);
}

} // namespace
