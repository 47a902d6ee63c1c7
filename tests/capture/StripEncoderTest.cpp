// The strip encoder: whatever the strip count, width or height, its file
// reads back exactly through independent decoders (Qt's, and zlib checking
// the joined stream's checksum), it stays near a default PNG's size, and
// wrong row counts answer false with a reason.
#include "StripEncoder.h"
#include "PngCodec.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>
#include <zlib.h>

namespace {

// Smooth areas, edges and noise, so that every predictor gets chosen somewhere.
std::vector<uint8_t> Picture(int w, int h)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                seed = seed * 1103515245 + 12345;
                const int noise = static_cast<int>((seed >> 16) & 15);
                const int v = (x / 16 + y / 9) % 3 == 0 ? 40 * c : (x * 3 + y * (c + 1)) + noise;
                rgb[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(v);
            }
    return rgb;
}

bool Encode(const std::vector<uint8_t>& rgb, int w, int h, int threads, int stripRows,
    QByteArray& png, QString& reason)
{
    TStripEncoder encoder(threads, stripRows);
    if (!encoder.Begin(w, h, reason))
        return false;
    // Rows arrive in uneven batches, as slabs of a page do.
    for (int y = 0, batch = 1; y < h; y += batch, batch = batch * 2 + 1)
        if (!encoder.WriteRows(rgb.data() + static_cast<size_t>(y) * w * 3, std::min(batch, h - y),
                static_cast<size_t>(w) * 3, reason))
            return false;
    return encoder.Finish(png, reason);
}

// The IDAT chunks joined and inflated by zlib, which checks the checksum.
bool InflateIdat(const QByteArray& png, std::vector<uint8_t>& raw)
{
    QByteArray stream;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const uint32_t length = qFromBigEndian<uint32_t>(png.constData() + at);
        if (png.mid(at + 4, 4) == "IDAT")
            stream += png.mid(at + 8, length);
        at += 12 + length;
    }
    z_stream z {};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = raw.data();
    z.avail_out = static_cast<uInt>(raw.size());
    const int error = inflate(&z, Z_FINISH);
    const bool whole = error == Z_STREAM_END && z.avail_out == 0 && z.avail_in == 0;
    inflateEnd(&z);
    return whole;
}

TEST(StripEncoder, EveryStripLayoutReadsBackExactly)
{
    struct Case {
        int w, h, threads, stripRows;
    };
    const Case cases[] = {
        { 1, 1, 1, 0 }, // one pixel
        { 1441, 1, 4, 0 }, // one row
        { 37, 11, 1, 11 }, // one strip
        { 37, 11, 2, 5 }, // 11 rows in strips of 5: the last is short
        { 251, 301, 3, 7 }, // many strips, more than the workers hold
        { 1000, 97, 8, 1 }, // a strip a row
        { 3, 4000, 4, 500 }, // narrow: the dictionary spans many rows
        { 7, 9000, 2, 0 }, // the default strip height
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
            << c.w << "x" << c.h << ", " << c.threads << " threads, strips of " << c.stripRows);
        const std::vector<uint8_t> rgb = Picture(c.w, c.h);
        QByteArray png;
        QString reason;
        ASSERT_TRUE(Encode(rgb, c.w, c.h, c.threads, c.stripRows, png, reason))
            << reason.toStdString();

        std::vector<uint8_t> raw((static_cast<size_t>(c.w) * 3 + 1) * c.h);
        EXPECT_TRUE(InflateIdat(png, raw));

        QImage image;
        ASSERT_TRUE(image.loadFromData(png, "PNG"));
        ASSERT_EQ(image.width(), c.w);
        ASSERT_EQ(image.height(), c.h);
        EXPECT_FALSE(image.hasAlphaChannel());
        image = image.convertToFormat(QImage::Format_RGB888);
        std::vector<uint8_t> seen;
        for (int y = 0; y < c.h; ++y)
            seen.insert(seen.end(), image.constScanLine(y), image.constScanLine(y) + c.w * 3);
        EXPECT_EQ(seen, rgb);

        TRgbImage decoded;
        ASSERT_TRUE(DecodePngRgb(png, decoded, reason)) << reason.toStdString();
        EXPECT_EQ(
            std::vector<uint8_t>(decoded.Pixels.get(), decoded.Pixels.get() + rgb.size()), rgb);
    }
}

// The five predictors of a row as the PNG format defines them, and the one
// libpng's rule picks: the smallest sum of the bytes as signed distances from
// zero, the first on a tie.
int ReferencePredictors(
    const uint8_t* row, const uint8_t* prior, size_t n, std::vector<uint8_t> (&filtered)[5])
{
    uint64_t sums[5] = {};
    for (int f = 0; f < 5; ++f)
        filtered[f].assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const int x = row[i];
        const int a = i >= 3 ? row[i - 3] : 0;
        const int b = prior ? prior[i] : 0;
        const int c = prior && i >= 3 ? prior[i - 3] : 0;
        const int p = a + b - c;
        const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        const int values[5] = { x, x - a, x - b, x - (a + b) / 2, x - paeth };
        for (int f = 0; f < 5; ++f) {
            const uint8_t v = static_cast<uint8_t>(values[f]);
            filtered[f][i] = v;
            sums[f] += v < 128 ? v : 256 - v;
        }
    }
    int best = 0;
    for (int f = 1; f < 5; ++f)
        if (sums[f] < sums[best])
            best = f;
    return best;
}

// Every predictor's bytes and the pick match the format's definitions on
// rows of every byte value (so every branch of the Paeth predictor is taken),
// the top row, the narrowest rows, and rows that each predictor wins.
TEST(StripEncoder, RowPredictorsAndThePickFollowTheFormat)
{
    for (const int w : { 1, 2, 37, 1441 }) {
        SCOPED_TRACE(testing::Message() << "width " << w);
        const size_t n = static_cast<size_t>(w) * 3;
        const int h = 60;
        std::vector<uint8_t> rgb(n * h);
        uint32_t seed = 99;
        const auto next = [&seed] {
            seed = seed * 1103515245 + 12345;
            return seed >> 16;
        };
        for (int y = 0; y < h; ++y) {
            uint8_t* row = rgb.data() + n * y;
            const uint8_t* above = y > 0 ? row - n : nullptr;
            for (size_t i = 0; i < n; ++i) {
                const int left = i >= 3 ? row[i - 3] : 0;
                const int up = above ? above[i] : 0;
                switch (y / 10) {
                case 0: // any byte value
                    row[i] = static_cast<uint8_t>(next());
                    break;
                case 1: // flat: several predictors tie at zero
                    row[i] = 200;
                    break;
                case 2: // noise around zero: only the first keeps it small
                    row[i] = static_cast<uint8_t>(next() % 5 - 2);
                    break;
                case 3: // a ramp to the right: the second makes it zero
                    row[i] = static_cast<uint8_t>(left + 7 + next() % 2);
                    break;
                case 4: // the row above again: the third
                    row[i] = static_cast<uint8_t>(up + next() % 2);
                    break;
                default: // the mean of left and above: the fourth
                    row[i] = static_cast<uint8_t>((left + up) / 2);
                }
            }
        }
        // A plane leaning both ways, with steps: Paeth's own case.
        std::vector<uint8_t> plane(n * 4);
        for (size_t i = 0; i < plane.size(); ++i)
            plane[i]
                = static_cast<uint8_t>((i % n) / 3 * 5 + (i / n) * 9 + (i % n / 3 % 7 == 0) * 40);

        bool picked[5] = {};
        std::vector<uint8_t> scratch(n * 5), out(n + 1);
        const auto check = [&](const uint8_t* row, const uint8_t* prior, const char* what, int y) {
            std::vector<uint8_t> want[5];
            const int best = ReferencePredictors(row, prior, n, want);
            FilterPngRow(row, prior, n, scratch.data(), out.data());
            for (int f = 0; f < 5; ++f)
                ASSERT_TRUE(std::equal(want[f].begin(), want[f].end(), scratch.begin() + n * f))
                    << what << " row " << y << ", predictor " << f;
            ASSERT_EQ(out[0], best) << what << " row " << y;
            ASSERT_TRUE(std::equal(want[best].begin(), want[best].end(), out.begin() + 1));
            picked[best] = true;
        };
        for (int y = 0; y < h; ++y)
            check(rgb.data() + n * y, y > 0 ? rgb.data() + n * (y - 1) : nullptr, "picture", y);
        for (int y = 1; y < 4; ++y)
            check(plane.data() + n * y, plane.data() + n * (y - 1), "plane", y);
        if (w == 1441) {
            for (int f = 0; f < 5; ++f)
                EXPECT_TRUE(picked[f]) << "predictor " << f << " never picked";
        }
    }
}

TEST(StripEncoder, StaysNearADefaultPngSize)
{
    const int w = 640, h = 900;
    const std::vector<uint8_t> rgb = Picture(w, h);
    QByteArray ours;
    QString reason;
    ASSERT_TRUE(Encode(rgb, w, h, 4, 64, ours, reason)) << reason.toStdString();
    QImage image(rgb.data(), w, h, w * 3, QImage::Format_RGB888);
    QByteArray reference;
    QBuffer buffer(&reference);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    EXPECT_LE(ours.size(), reference.size() * 11 / 10);
}

TEST(StripEncoder, WrongRowCountsFail)
{
    const std::vector<uint8_t> rgb = Picture(5, 4);
    QString reason;
    {
        TStripEncoder encoder(2, 1);
        ASSERT_TRUE(encoder.Begin(5, 3, reason));
        EXPECT_FALSE(encoder.WriteRows(rgb.data(), 4, 15, reason)); // one row too many
        EXPECT_FALSE(reason.isEmpty());
    }
    {
        TStripEncoder encoder(2, 1);
        ASSERT_TRUE(encoder.Begin(5, 4, reason));
        ASSERT_TRUE(encoder.WriteRows(rgb.data(), 3, 15, reason));
        QByteArray png("stale");
        EXPECT_FALSE(encoder.Finish(png, reason));
        EXPECT_TRUE(png.isEmpty());
        EXPECT_EQ(reason, QStringLiteral("1 rows are missing"));
    }
    {
        TStripEncoder encoder;
        EXPECT_FALSE(encoder.Begin(0, 4, reason));
        EXPECT_FALSE(encoder.WriteRow(rgb.data(), reason));
    }
}

} // namespace
