// Thumbnails made row by row, and the gallery page around them.
#include "Gallery.h"
#include "Platform.h"
#include "PngCodec.h"
#include "TestPng.h"
#include "Thumbnail.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

namespace {

QImage Thumb(const QByteArray& png, int maxWidth)
{
    QByteArray out;
    int w = 0, h = 0;
    QString reason;
    EXPECT_TRUE(ThumbnailPng(png, maxWidth, out, w, h, reason)) << reason.toStdString();
    QImage image = QImage::fromData(out, "PNG");
    EXPECT_EQ(image.width(), w);
    EXPECT_EQ(image.height(), h);
    return image;
}

TEST(Thumbnail, SizesAndBoxAverages)
{
    // Top half red, bottom half blue.
    QImage halves(640, 400, QImage::Format_RGB32);
    halves.fill(qRgb(255, 0, 0));
    QPainter(&halves).fillRect(0, 200, 640, 200, qRgb(0, 0, 255));
    const QImage t = Thumb(SavePng(halves), 320);
    ASSERT_EQ(t.size(), QSize(320, 200));
    EXPECT_EQ(ColumnColours(t, 0), std::string(100, 'R') + std::string(100, 'B'));
    EXPECT_EQ(ColumnColours(t, 319), ColumnColours(t, 0));

    // A 2 x 2 checkerboard halved is an even grey.
    QImage board(640, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 640; ++x)
            board.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const QImage grey = Thumb(SavePng(board), 320);
    ASSERT_EQ(grey.size(), QSize(320, 32));
    for (const QPoint p : { QPoint(0, 0), QPoint(319, 31), QPoint(100, 17) })
        EXPECT_EQ(grey.pixel(p), qRgb(128, 128, 128));

    // Never wider than the image; the height in proportion, at least 1.
    EXPECT_EQ(Thumb(SolidPng(100, 50, qRgb(9, 9, 9)), 320).size(), QSize(100, 50));
    EXPECT_EQ(Thumb(SolidPng(1000, 7, qRgb(9, 9, 9)), 320).size(), QSize(320, 2));
    EXPECT_EQ(Thumb(SolidPng(8000, 1, qRgb(9, 9, 9)), 320).size(), QSize(320, 1));
    EXPECT_EQ(Thumb(SolidPng(3, 3000, qRgb(9, 9, 9)), 320).size(), QSize(3, 3000));
    // Transparency is laid on white, as in the stitch.
    EXPECT_EQ(Thumb(SolidPng(64, 64, qRgba(0, 0, 0, 0), QImage::Format_ARGB32), 32).pixel(5, 5),
        qRgb(255, 255, 255));

    QByteArray out;
    int w = 0, h = 0;
    QString reason;
    EXPECT_FALSE(ThumbnailPng("not a png", 320, out, w, h, reason));
    EXPECT_FALSE(reason.isEmpty());
}

// A 1440 x 30000 page, 130 MB as RGB, takes a few MB to thumbnail.
TEST(Thumbnail, TallPageInBoundedMemory)
{
    constexpr int W = 1440, H = 30000;
    QTemporaryDir dir;
    const QString page = dir.filePath("tall.png"), thumb = dir.filePath("thumb.png");
    {
        TPngRowEncoder encoder;
        QString reason;
        ASSERT_TRUE(encoder.Begin(W, H, 1, reason));
        std::vector<uint8_t> row(size_t(W) * 3);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                row[size_t(x) * 3] = static_cast<uint8_t>(y < H / 2 ? 255 : 0);
                row[size_t(x) * 3 + 1] = static_cast<uint8_t>(x);
                row[size_t(x) * 3 + 2] = static_cast<uint8_t>(y / 200);
            }
            ASSERT_TRUE(encoder.WriteRow(row.data(), reason));
        }
        QByteArray png;
        ASSERT_TRUE(encoder.Finish(png, reason));
        QFile file(page);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png);
    }
    // Writing 5 to clear_refs starts the peak (VmHWM) again from what is resident now.
    QFile clear("/proc/self/clear_refs");
    const bool peakReset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    clear.close();
    const auto before = platform::QueryProcessMemory();
    QString reason;
    ASSERT_TRUE(MakeThumbnail(page, thumb, kThumbnailWidth, reason)) << reason.toStdString();
    const auto after = platform::QueryProcessMemory();

    const QImage t(thumb);
    ASSERT_EQ(t.size(), QSize(320, 6667));
    EXPECT_EQ(qRed(t.pixel(10, 100)), 255);
    EXPECT_EQ(qRed(t.pixel(10, 6600)), 0);
    if (!peakReset || !before || !after)
        GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    const uint64_t grown = after->peakResident - before->resident;
    EXPECT_LT(grown, uint64_t(40) << 20) << grown / 1024 << " KiB";
}

TEST(Gallery, EscapesEverythingFromOutside)
{
    const std::pair<QString, QString> rows[] = {
        { "<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;" },
        { "a & \"b\"", "a &amp; &quot;b&quot;" },
        { QString("a\x01\x7f"
                  "b\tc\n"),
            QString("a\uFFFD\uFFFDb\tc\n") },
        { "plain", "plain" },
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(HtmlEscape(in), out);

    EXPECT_EQ(RelativeHref("/out", "/out/a:b c.png"), "a%3Ab%20c.png");
    EXPECT_EQ(RelativeHref("/out", "/out/thumbnails/x\"y.png"), "thumbnails/x%22y.png");
    EXPECT_EQ(RelativeHref("/out", "/elsewhere/a b.png"), "file:///elsewhere/a%20b.png");
}

TEST(Gallery, PageWithThumbnailsNotesAndFailures)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("out");
    ASSERT_TRUE(QDir().mkpath(out));
    const QString image = QDir(out).filePath("a.org.png");
    {
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(SolidPng(1440, 3000, qRgb(0, 128, 0)));
    }
    std::vector<TReportRecord> records(3);
    records[0].Address = "https://a.org";
    records[0].OutputPath = image;
    records[0].Width = 1440;
    records[0].Height = 3000;
    records[0].Notes = { "height cut at <30000> px" };
    records[1].Address = "https://u:pw@b.org/<img src=x onerror=alert(1)>";
    records[1].OutputPath = QDir(out).filePath("b.png");
    records[1].Status = TPageStatus::Failed;
    records[1].ExitCode = 3;
    records[1].HttpStatus = 500;
    records[1].Error = "load failed: \"<b>\"";
    records[2] = records[0];
    records[2].Status = TPageStatus::Skipped;

    QString reason;
    ASSERT_TRUE(WriteGallery(out, records, reason)) << reason.toStdString();
    QFile index(QDir(out).filePath("index.html"));
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(index.readAll());
    EXPECT_TRUE(html.startsWith("<!DOCTYPE html>"));
    EXPECT_TRUE(html.contains("3 pages: 1 captured, 1 failed, 1 skipped"));
    EXPECT_TRUE(html.contains("Content-Security-Policy"));
    EXPECT_FALSE(html.contains("<script"));
    EXPECT_FALSE(html.contains("<img src=x"));
    EXPECT_FALSE(html.contains("pw@"));
    EXPECT_TRUE(html.contains("&lt;img src=x onerror=alert(1)&gt;"));
    EXPECT_TRUE(html.contains("height cut at &lt;30000&gt; px"));
    EXPECT_TRUE(html.contains("1440 x 3000 px"));
    EXPECT_TRUE(html.contains("HTTP 500"));
    EXPECT_TRUE(html.contains("failed (exit code 3): load failed: &quot;&lt;b&gt;&quot;"));
    EXPECT_TRUE(html.contains("no image"));
    EXPECT_TRUE(
        html.contains("<a class=\"shot\" href=\"a.org.png\"><img src=\"thumbnails/a.org.png\" "
                      "width=\"320\" height=\"667\""));

    const QImage thumb(QDir(out).filePath("thumbnails/a.org.png"));
    EXPECT_EQ(thumb.size(), QSize(320, 667));
    EXPECT_EQ(thumb.pixel(5, 5), qRgb(0, 128, 0));
}

// Two images of one file name in different folders get two thumbnails.
TEST(Gallery, ThumbnailNamesStayApart)
{
    std::vector<TReportRecord> records(3);
    records[0].OutputPath = "/out/a/x.png";
    records[1].OutputPath = "/out/b/x.png";
    records[2].OutputPath = "/out/y";
    records.push_back(records[2]); // the same image twice: one thumbnail
    const std::vector<QString> paths = ThumbnailPaths("/out", records);
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_NE(paths[0], paths[1]);
    EXPECT_TRUE(paths[0].startsWith("/out/thumbnails/x-"));
    EXPECT_EQ(paths[2], "/out/thumbnails/y.png");
    EXPECT_EQ(paths[3], paths[2]);
}

} // namespace
