// The PNG codec of the stitch: slab files decoded to 8-bit RGB rows, and the
// stitched image encoded from RGB rows as it is put together. Every call
// answers with a flag and a reason text; none throws.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

struct spng_ctx;

// A decoded image: Height rows of Width * 3 bytes (R, G, B), top row first.
struct TRgbImage {
    int Width = 0;
    int Height = 0;
    std::unique_ptr<uint8_t[]> Pixels;

    const uint8_t* Row(int y) const
    {
        return Pixels.get() + static_cast<size_t>(y) * static_cast<size_t>(Width) * 3;
    }
};

// Decodes a whole PNG file of any colour type and depth. Transparent pixels
// come out laid on white, as they would be drawn on a white canvas.
bool DecodePngRgb(const QByteArray& png, TRgbImage& image, QString& reason);

// Decodes a PNG file one row at a time into 8-bit RGB, transparent pixels
// laid on white as DecodePngRgb does, so that a slab never has to be held
// decoded whole. Interlaced files, whose rows do not come in order, are
// decoded whole on Open and handed out row by row.
class TPngRowDecoder {
public:
    TPngRowDecoder();
    ~TPngRowDecoder();
    TPngRowDecoder(const TPngRowDecoder&) = delete;
    TPngRowDecoder& operator=(const TPngRowDecoder&) = delete;

    // png must outlive the decoder.
    bool Open(const QByteArray& png, QString& reason);
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // The next row, Width * 3 bytes, top row first.
    bool ReadRow(uint8_t* rgb, QString& reason);

private:
    spng_ctx* FCtx = nullptr;
    bool FAlpha = false;
    int FWidth = 0;
    int FHeight = 0;
    int FNext = 0;
    std::unique_ptr<uint8_t[]> FRow; // an RGBA row before it is laid on white
    TRgbImage FWhole; // an interlaced file, decoded on Open
};

// Whether every row of a PNG file decodes, without keeping any: the rows are
// read in the file's own pixel format, one at a time.
bool CheckPngRows(const QByteArray& png, QString& reason);

// The width and height a PNG file declares in its header.
bool ReadPngSize(const QByteArray& png, int& width, int& height, QString& reason);

// Encodes a 24-bit RGB PNG one row at a time, so that the whole image never
// has to exist in memory as a bitmap.
class TPngRowEncoder {
public:
    TPngRowEncoder() = default;
    ~TPngRowEncoder();
    TPngRowEncoder(const TPngRowEncoder&) = delete;
    TPngRowEncoder& operator=(const TPngRowEncoder&) = delete;

    // level is zlib's, 0 (store) to 9 (smallest).
    bool Begin(int width, int height, int level, QString& reason);
    // Width * 3 bytes; exactly height rows, top row first.
    bool WriteRow(const uint8_t* rgb, QString& reason);
    // After the last row: the whole file (moved out of the encoder).
    bool Finish(QByteArray& png, QString& reason);

private:
    static int Write(spng_ctx* ctx, void* user, void* data, size_t length);
    void Fail(const QString& why, QString& reason);

    spng_ctx* FCtx = nullptr;
    QByteArray FOut;
    size_t FRowBytes = 0;
    int FRowsLeft = 0;
    bool FFailed = false;
};
