// The stitch beside the capture: slabs handed over one by one while the
// worker runs land in plan order, a slab that fails to decode (even part
// way) leaves its whole white band and its line comes out before the
// summary, slabs below the canvas are never decoded, a single shot that
// does not decode fails instead, and a stream dropped mid-capture ends
// cleanly.
#include "StitchStream.h"

#include "TestPng.h"
#include <QBuffer>
#include <QImage>
#include <chrono>

#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

// The stream's slabs carry an alpha channel, as the browser's do.
QByteArray SolidPng(int w, int h, QRgb colour)
{
    return ::SolidPng(w, h, colour, QImage::Format_ARGB32);
}

// Noise that does not compress, cut short inside its image data.
QByteArray TruncatedPng(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    uint32_t seed = 7;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245 + 12345;
            image.setPixel(x, y, qRgb(seed >> 24, seed >> 16 & 255, seed >> 8 & 255));
        }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.left(bytes.size() * 2 / 3);
}

// One letter a row, read at column 0.
std::string Rows(const QByteArray& png)
{
    return ColumnColours(QImage::fromData(png, "PNG"), 0);
}

TEST(StitchStream, SlabsLandInOrderAsTheyArrive)
{
    const QByteArray red = SolidPng(3, 4, qRgb(255, 0, 0));
    const QByteArray green = SolidPng(3, 4, qRgb(0, 255, 0));
    const QByteArray blue = SolidPng(3, 4, qRgb(0, 0, 255));
    const QByteArray broken("not a png");
    struct Case {
        const char* name;
        QList<QByteArray> slabs;
        int height;
        std::string rows;
        QStringList lines;
    };
    const QString summary = QStringLiteral("StitchChunks: %1 chunks -> 3x%2 px, png bytes=");
    const Case cases[] = {
        { "in order", { red, green, blue }, 12, "RRRRGGGGBBBB", {} },
        { "the last cropped", { blue, red, green }, 10, "BBBBRRRRGG", {} },
        { "a broken slab between good ones", { red, broken, blue }, 12, "RRRRWWWWBBBB",
            { QStringLiteral("StitchChunks: chunk 2 decode failed (") } },
        { "a slab that breaks part way", { red, TruncatedPng(3, 400), blue }, 12, "RRRRWWWWBBBB",
            { QStringLiteral("StitchChunks: chunk 2 decode failed (") } },
        { "an empty slab", { green, QByteArray(), red }, 12, "GGGGWWWWRRRR", {} },
        { "a broken slab below the canvas is not decoded", { red, green, broken }, 8, "RRRRGGGG",
            {} },
        // A transparent slab shows the white it is laid on.
        { "alpha laid on white", { SolidPng(3, 4, qRgba(255, 0, 0, 0)) }, 4, "WWWW", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TStitchCanvas canvas;
        canvas.Width = 3;
        canvas.Height = c.height;
        canvas.Band = 4;
        TStitchStream stream(canvas);
        for (const QByteArray& slab : c.slabs) {
            stream.Add(slab);
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the worker runs meanwhile
        }
        QStringList lines;
        QByteArray png;
        QString reason;
        ASSERT_TRUE(stream.Finish(png, reason, [&](const QString& line) { lines << line; }))
            << reason.toStdString();
        EXPECT_EQ(Rows(png), c.rows);
        ASSERT_EQ(lines.size(), c.lines.size() + 1);
        for (qsizetype i = 0; i < c.lines.size(); ++i)
            EXPECT_TRUE(lines[i].startsWith(c.lines[i])) << lines[i].toStdString();
        EXPECT_EQ(
            lines.last(), summary.arg(c.slabs.size()).arg(c.height) + QString::number(png.size()));
    }
}

TEST(StitchStream, ASingleShotThatDoesNotDecodeFails)
{
    for (const QByteArray& slab : { QByteArray("not a png"), TruncatedPng(3, 400) }) {
        TStitchCanvas canvas;
        canvas.Width = 3;
        canvas.Height = 400;
        canvas.Band = 400;
        TStitchStream stream(canvas, false);
        stream.Add(slab);
        QByteArray png("kept");
        QString reason;
        QStringList lines;
        EXPECT_FALSE(stream.Finish(png, reason, [&](const QString& line) { lines << line; }));
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_EQ(png, QByteArray("kept"));
        EXPECT_TRUE(lines.isEmpty());
    }
}

TEST(StitchStream, ADroppedStreamAndABadCanvasEndCleanly)
{
    {
        TStitchCanvas canvas;
        canvas.Width = 3;
        canvas.Height = 400;
        canvas.Band = 4;
        TStitchStream stream(canvas);
        stream.Add(SolidPng(3, 4, qRgb(255, 0, 0))); // a capture given up after one slab
    }
    TStitchCanvas bad;
    bad.Height = 4;
    TStitchStream stream(bad);
    QByteArray png("stale");
    QString reason;
    EXPECT_FALSE(stream.Finish(png, reason, nullptr));
    EXPECT_EQ(reason, QStringLiteral("Invalid chunk width."));
    EXPECT_EQ(png, QByteArray("stale"));
}

} // namespace
