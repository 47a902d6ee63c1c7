// The stitch's PNG codec: what it encodes reads back exactly (also through
// Qt's own decoder), files of every colour type decode to the RGB a white
// canvas would show, and broken input or misuse answers false with a reason.
#include "PngCodec.h"
#include "TestPng.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>
#include <vector>

namespace {

// A pattern in which every pixel differs from its neighbours.
std::vector<uint8_t> Pattern(int w, int h)
{
    // The cast comes first, so the whole product is computed in size_t and not in int.
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    // Bytes three apart, the same channel of adjacent pixels, differ by 111 or 112 modulo 256, so
    // no pixel equals the one beside it. The values start 0, 37, 74, and byte 7 is (259 + 1) &
    // 0xFF = 4.
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>((i * 37 + i / 7) & 0xFF);
    return rgb;
}

// Takes the encoder through its order of calls: Begin with the size and level, WriteRow for the
// rows from the top down, then Finish, which hands over the file. It stops at the first refusal
// and drops the reason, so a test that needs the text has to call the encoder itself.
bool Encode(const std::vector<uint8_t>& rgb, int w, int h, int level, QByteArray& png)
{
    TPngRowEncoder encoder;
    QString reason;
    if (!encoder.Begin(w, h, level, reason))
        return false;
    // Rows lie back to back with no padding, so row y starts at byte y * w * 3. At w = 37, row 2
    // starts at byte 222.
    for (int y = 0; y < h; ++y)
        if (!encoder.WriteRow(rgb.data() + static_cast<size_t>(y) * w * 3, reason))
            return false;
    return encoder.Finish(png, reason);
}

TEST(PngCodec, EncodedRowsReadBackExactly)
{
    // PNG compression is lossless, so the level may change the file's size but never a pixel.
    for (const int level : { 0, 1, 3, 6, 9 }) {
        SCOPED_TRACE(level);
        // A row of 37 pixels takes 111 bytes, which is not a multiple of four. A decoder that
        // padded its rows would shift the pixels from the second row on.
        const int w = 37, h = 11;
        const std::vector<uint8_t> rgb = Pattern(w, h);
        QByteArray png;
        ASSERT_TRUE(Encode(rgb, w, h, level, png));

        TRgbImage image;
        QString reason;
        ASSERT_TRUE(DecodePngRgb(png, image, reason)) << reason.toStdString();
        EXPECT_TRUE(reason.isEmpty());
        ASSERT_EQ(image.Width, w);
        ASSERT_EQ(image.Height, h);
        // Compares all 37 * 11 * 3 = 1221 bytes as one block, which also holds the decoder to rows
        // without gaps.
        EXPECT_EQ(std::vector<uint8_t>(image.Pixels.get(), image.Pixels.get() + rgb.size()), rgb);

        // An independent decoder agrees, and sees a 24-bit file.
        const QImage qt = QImage::fromData(png, "PNG");
        ASSERT_EQ(qt.size(), QSize(w, h));
        EXPECT_FALSE(qt.hasAlphaChannel());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * w + x) * 3;
                ASSERT_EQ(qt.pixel(x, y), qRgb(p[0], p[1], p[2])) << x << "," << y;
            }

        int rw = 0, rh = 0;
        EXPECT_TRUE(ReadPngSize(png, rw, rh, reason));
        EXPECT_EQ(QSize(rw, rh), QSize(w, h));
    }
}

// Whatever the file's colour type, the decoder gives the colour the pixel
// shows on white.
TEST(PngCodec, EveryColourTypeDecodesToRgbOnWhite)
{
    struct Row {
        const char* name;
        QImage::Format format;
        QRgb fill;
        // Black at alpha 128 lets 255 - 128 = 127 of the white through, hence the 127 grey of that
        // row. At alpha 0 the canvas shows alone, at 255 not at all.
        QRgb expected;
    } rows[] = {
        { "opaque RGB", QImage::Format_RGB32, qRgb(10, 200, 30), qRgb(10, 200, 30) },
        { "opaque RGBA", QImage::Format_ARGB32, qRgba(10, 200, 30, 255), qRgb(10, 200, 30) },
        { "fully transparent", QImage::Format_ARGB32, qRgba(0, 0, 0, 0), qRgb(255, 255, 255) },
        { "half transparent black", QImage::Format_ARGB32, qRgba(0, 0, 0, 128),
            qRgb(127, 127, 127) },
        { "grey", QImage::Format_Grayscale8, qRgb(90, 90, 90), qRgb(90, 90, 90) },
        { "16 bits per channel", QImage::Format_RGBX64, qRgb(250, 4, 128), qRgb(250, 4, 128) },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QImage source(5, 3, row.format);
        // fromRgba keeps the alpha of the fill. Building a QColor straight from a QRgb would drop
        // it and make the transparent rows opaque.
        source.fill(QColor::fromRgba(row.fill));
        const QByteArray png = SavePng(source);
        TRgbImage image;
        QString reason;
        ASSERT_TRUE(DecodePngRgb(png, image, reason)) << reason.toStdString();
        ASSERT_EQ(image.Width, 5);
        ASSERT_EQ(image.Height, 3);
        // The row decoder reads the same, one row at a time.
        TPngRowDecoder decoder;
        // Open has to succeed before the size or a row is asked for; the asserts end the test if
        // it does not.
        ASSERT_TRUE(decoder.Open(png, reason)) << reason.toStdString();
        ASSERT_EQ(decoder.Width(), 5);
        ASSERT_EQ(decoder.Height(), 3);
        for (int y = 0; y < 3; ++y) {
            // Five pixels of three bytes, exactly one decoded row.
            uint8_t line[15];
            ASSERT_TRUE(decoder.ReadRow(line, reason)) << reason.toStdString();
            for (int x = 0; x < 5; ++x) {
                const uint8_t* p = image.Row(y) + x * 3;
                ASSERT_EQ(qRgb(p[0], p[1], p[2]), row.expected) << x << "," << y;
                ASSERT_EQ(qRgb(line[x * 3], line[x * 3 + 1], line[x * 3 + 2]), row.expected)
                    << x << "," << y;
            }
        }
        // The output pointer is null, so the decoder has to notice that the rows are used up
        // before it writes anything.
        EXPECT_FALSE(decoder.ReadRow(nullptr, reason)) << "no fourth row";
    }
}

TEST(PngCodec, BadBytesAnswerFalseWithAReason)
{
    // Enough image data that a cut or a flipped byte lands inside it.
    const std::vector<uint8_t> rgb = Pattern(64, 64);
    QByteArray good;
    ASSERT_TRUE(Encode(rgb, 64, 64, 6, good));
    QByteArray badCrc = good;
    // Finds the type field of the first image data chunk. The chunk's data starts four bytes
    // later, and its CRC follows the data.
    const qsizetype idat = badCrc.indexOf("IDAT");
    // indexOf gives -1 when nothing is found, and the write below would then hit an unrelated
    // byte.
    ASSERT_GT(idat, 0);
    // Offset 6 is the third data byte, just past the two-byte zlib header. XOR with a non-zero
    // value is certain to change it, while the stored CRC stays as it was and no longer matches.
    badCrc[idat + 6] = static_cast<char>(badCrc[idat + 6] ^ 0x55);

    struct Row {
        const char* name;
        QByteArray bytes;
        bool sizeReadable; // the header is intact
        bool refusedUnread = false; // refused from its header, before any allocation
    } rows[] = {
        { "empty", QByteArray(), false },
        { "not a PNG", QByteArray("this is not a png file at all"), false },
        { "signature only", good.left(8), false },
        { "cut in the image data", good.left(good.size() / 2), true },
        { "damaged image data", badCrc, true },
        { "100000 x 100000 px declared in 77 bytes",
            QByteArray::fromBase64(
                "iVBORw0KGgoAAAANSUhEUgABhqAAAYagCAIAAAAnMJyfAAAADElEQVR4nGNoaGgA"
                "AAMEAYFL09IQAAAAAElFTkSuQmCC"),
            true, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TRgbImage image;
        QString reason;
        EXPECT_FALSE(DecodePngRgb(row.bytes, image, reason));
        EXPECT_FALSE(reason.isEmpty());
        // The pixel limit has to be the reason for the oversized header and for no other row, so a
        // file refused for the wrong cause fails here.
        EXPECT_EQ(reason.contains("more pixels than"), row.refusedUnread) << reason.toStdString();
        // A failed decode leaves no partly filled image behind.
        EXPECT_EQ(image.Pixels, nullptr);
        // The row-by-row readers refuse the same files, a lying header first.
        QString checkReason;
        EXPECT_FALSE(CheckPngRows(row.bytes, checkReason));
        EXPECT_EQ(checkReason.contains("more pixels than"), row.refusedUnread);
        if (row.refusedUnread) {
            TPngRowDecoder decoder;
            QString openReason;
            EXPECT_FALSE(decoder.Open(row.bytes, openReason));
            EXPECT_TRUE(openReason.contains("more pixels than")) << openReason.toStdString();
        } else if (row.sizeReadable) {
            // Read a row at a time, the file fails at some row, or at Open.
            TPngRowDecoder decoder;
            QString rowReason;
            // The result of Open seeds the flag, and the loop tests the flag first, so Height is
            // not asked of a decoder that failed to open. The first bad row ends the loop.
            bool read = decoder.Open(row.bytes, rowReason);
            // One row's buffer is enough: the files that get here are damaged copies of the 64
            // pixel wide image with their header intact.
            std::vector<uint8_t> out(64 * 3);
            for (int y = 0; read && y < decoder.Height(); ++y)
                read = decoder.ReadRow(out.data(), rowReason);
            EXPECT_FALSE(read);
            EXPECT_FALSE(rowReason.isEmpty());
        }
        int w = -1, h = -1;
        QString sizeReason;
        // The size comes from the header alone, so it is still readable when the image data is cut
        // or damaged, and even when the declared size is too large to decode.
        EXPECT_EQ(ReadPngSize(row.bytes, w, h, sizeReason), row.sizeReadable);
        EXPECT_EQ(sizeReason.isEmpty(), row.sizeReadable);
    }
}

TEST(PngCodec, EncoderMisuseAnswersFalse)
{
    const std::vector<uint8_t> rgb = Pattern(4, 2);
    QString reason;
    QByteArray png;
    {
        TPngRowEncoder encoder;
        // A width of zero is refused, and the encoder stays unstarted: the row and the finish that
        // follow fail too, and the output stays empty.
        EXPECT_FALSE(encoder.Begin(0, 10, 3, reason));
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_FALSE(encoder.WriteRow(rgb.data(), reason));
        EXPECT_FALSE(encoder.Finish(png, reason));
        EXPECT_TRUE(png.isEmpty());
    }
    {
        TPngRowEncoder encoder;
        ASSERT_TRUE(encoder.Begin(4, 2, 3, reason));
        EXPECT_TRUE(encoder.WriteRow(rgb.data(), reason));
        // Begin declared two rows and one was written. Finish must not hand out a file shorter
        // than its header says.
        EXPECT_FALSE(encoder.Finish(png, reason)) << "a row is missing";
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_TRUE(png.isEmpty());
    }
    {
        TPngRowEncoder encoder;
        ASSERT_TRUE(encoder.Begin(4, 2, 3, reason));
        EXPECT_TRUE(encoder.WriteRow(rgb.data(), reason));
        // The second row starts 4 * 3 = 12 bytes in.
        EXPECT_TRUE(encoder.WriteRow(rgb.data() + 12, reason));
        // The surplus row is refused without spoiling the two already taken, so Finish below still
        // gives a valid 4 x 2 file.
        EXPECT_FALSE(encoder.WriteRow(rgb.data(), reason)) << "one row too many";
        EXPECT_TRUE(encoder.Finish(png, reason)) << reason.toStdString();
        EXPECT_EQ(QImage::fromData(png, "PNG").size(), QSize(4, 2));
    }
}

} // namespace
