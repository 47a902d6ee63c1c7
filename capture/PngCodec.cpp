#include "PngCodec.h"

#include <climits>
#include <cstring>
#include <new>
#include <spng.h>

namespace {

// The most a decode may allocate: an 8000 x 8000 viewport at 4 bytes per
// pixel fits, with room.
constexpr size_t LargestDecodedBytes = size_t(1) << 29;
// Deflate expands at most 1032 times; a header that declares more image
// data than its file can hold is a lie, refused before any allocation.
constexpr uint64_t DeflateMaxRatio = 1032;

uint64_t FilteredStreamBytes(const spng_ihdr& ihdr)
{
    const unsigned channels = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3
        : ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA               ? 2
        : ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA               ? 4
                                                                           : 1;
    const uint64_t rowBits = uint64_t(ihdr.width) * channels * ihdr.bit_depth;
    return uint64_t(ihdr.height) * (1 + (rowBits + 7) / 8);
}

bool Plausible(const spng_ihdr& ihdr, const QByteArray& png, QString& reason)
{
    if (FilteredStreamBytes(ihdr) <= uint64_t(png.size()) * DeflateMaxRatio)
        return true;
    reason = QStringLiteral("image of %1 x %2 px declares more pixels than %3 bytes can hold")
                 .arg(ihdr.width)
                 .arg(ihdr.height)
                 .arg(png.size());
    return false;
}

struct CtxFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using CtxPtr = std::unique_ptr<spng_ctx, CtxFree>;

QString SpngText(int error)
{
    return QString::fromUtf8(spng_strerror(error));
}

// A decoder over the bytes, with its header read.
CtxPtr OpenPng(const QByteArray& png, spng_ihdr& ihdr, QString& reason, int flags = 0)
{
    if (png.isEmpty()) {
        reason = QStringLiteral("no PNG data");
        return {};
    }
    CtxPtr ctx(spng_ctx_new(flags));
    if (!ctx) {
        reason = QStringLiteral("out of memory");
        return {};
    }
    int error = spng_set_png_buffer(ctx.get(), png.constData(), static_cast<size_t>(png.size()));
    if (error == 0)
        error = spng_get_ihdr(ctx.get(), &ihdr);
    if (error != 0) {
        reason = SpngText(error);
        return {};
    }
    // Sizes are ints here, and a row of RGB must fit one.
    if (ihdr.width > INT_MAX / 4 || ihdr.height > INT_MAX) {
        reason
            = QStringLiteral("image of %1 x %2 px is too large").arg(ihdr.width).arg(ihdr.height);
        return {};
    }
    return ctx;
}

// RGBA pixels laid on white and packed to RGB in place: the write position
// never passes the read position.
void LayOnWhite(uint8_t* p, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const unsigned r = p[4 * i], g = p[4 * i + 1], b = p[4 * i + 2], a = p[4 * i + 3];
        if (a == 255) {
            p[3 * i] = static_cast<uint8_t>(r);
            p[3 * i + 1] = static_cast<uint8_t>(g);
            p[3 * i + 2] = static_cast<uint8_t>(b);
        } else {
            const unsigned white = 255 * (255 - a);
            p[3 * i] = static_cast<uint8_t>((r * a + white + 127) / 255);
            p[3 * i + 1] = static_cast<uint8_t>((g * a + white + 127) / 255);
            p[3 * i + 2] = static_cast<uint8_t>((b * a + white + 127) / 255);
        }
    }
}

bool HasAlpha(spng_ctx* ctx, const spng_ihdr& ihdr)
{
    spng_trns trns {};
    return ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA
        || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA || spng_get_trns(ctx, &trns) == 0;
}

} // namespace

bool ReadPngSize(const QByteArray& png, int& width, int& height, QString& reason)
{
    width = 0;
    height = 0;
    reason.clear();
    spng_ihdr ihdr {};
    if (!OpenPng(png, ihdr, reason))
        return false;
    width = static_cast<int>(ihdr.width);
    height = static_cast<int>(ihdr.height);
    return true;
}

bool DecodePngRgb(const QByteArray& png, TRgbImage& image, QString& reason)
{
    image = TRgbImage();
    reason.clear();
    spng_ihdr ihdr {};
    const CtxPtr ctx = OpenPng(png, ihdr, reason);
    if (!ctx)
        return false;

    const bool alpha = HasAlpha(ctx.get(), ihdr);
    const int format = alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    size_t size = 0;
    int error = spng_decoded_image_size(ctx.get(), format, &size);
    if (error != 0) {
        reason = SpngText(error);
        return false;
    }
    if (!Plausible(ihdr, png, reason))
        return false;
    if (size > LargestDecodedBytes) {
        reason = QStringLiteral("image of %1 x %2 px is too large to decode whole")
                     .arg(ihdr.width)
                     .arg(ihdr.height);
        return false;
    }
    std::unique_ptr<uint8_t[]> pixels;
    try {
        // Not zeroed: only what the decoder writes is ever touched.
        pixels = std::make_unique_for_overwrite<uint8_t[]>(size);
    } catch (const std::bad_alloc&) {
        reason = QStringLiteral("out of memory for %1 x %2 px").arg(ihdr.width).arg(ihdr.height);
        return false;
    }
    error = spng_decode_image(ctx.get(), pixels.get(), size, format, alpha ? SPNG_DECODE_TRNS : 0);
    if (error != 0) {
        reason = SpngText(error);
        return false;
    }
    if (alpha)
        LayOnWhite(pixels.get(), static_cast<size_t>(ihdr.width) * ihdr.height);
    image.Width = static_cast<int>(ihdr.width);
    image.Height = static_cast<int>(ihdr.height);
    image.Pixels = std::move(pixels);
    return true;
}

bool CheckPngRows(const QByteArray& png, QString& reason)
{
    reason.clear();
    spng_ihdr ihdr {};
    const CtxPtr ctx = OpenPng(png, ihdr, reason);
    if (!ctx || !Plausible(ihdr, png, reason))
        return false;
    if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
        TRgbImage image;
        return DecodePngRgb(png, image, reason);
    }
    size_t size = 0;
    int error = spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &size);
    if (error == 0)
        error = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE);
    if (error != 0) {
        reason = SpngText(error);
        return false;
    }
    const size_t rowBytes = size / ihdr.height;
    std::unique_ptr<uint8_t[]> row;
    try {
        row = std::make_unique_for_overwrite<uint8_t[]>(rowBytes);
    } catch (const std::bad_alloc&) {
        reason = QStringLiteral("out of memory for %1 x %2 px").arg(ihdr.width).arg(ihdr.height);
        return false;
    }
    for (uint32_t y = 0; y < ihdr.height; ++y) {
        error = spng_decode_row(ctx.get(), row.get(), rowBytes);
        if (error != 0 && !(error == SPNG_EOI && y + 1 == ihdr.height)) {
            reason = SpngText(error);
            return false;
        }
    }
    return true;
}

TPngRowDecoder::TPngRowDecoder() = default;

TPngRowDecoder::~TPngRowDecoder()
{
    spng_ctx_free(FCtx);
}

bool TPngRowDecoder::Open(const QByteArray& png, QString& reason)
{
    reason.clear();
    spng_ihdr ihdr {};
    // Every chunk's CRC still guards the bytes as they came, and a stream
    // that is cut or does not inflate still fails; the stream's own checksum
    // over the inflated rows (26 MB for 1440 x 6000) is a fifth of the
    // decode, which a single shot waits for whole.
    CtxPtr ctx = OpenPng(png, ihdr, reason, SPNG_CTX_IGNORE_ADLER32);
    // A lying header must not buy a row buffer of gigabytes.
    if (!ctx || !Plausible(ihdr, png, reason))
        return false;
    if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
        if (!DecodePngRgb(png, FWhole, reason))
            return false;
        FWidth = FWhole.Width;
        FHeight = FWhole.Height;
        return true;
    }
    FAlpha = HasAlpha(ctx.get(), ihdr);
    const int format = FAlpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    const int error = spng_decode_image(
        ctx.get(), nullptr, 0, format, SPNG_DECODE_PROGRESSIVE | (FAlpha ? SPNG_DECODE_TRNS : 0));
    if (error != 0) {
        reason = SpngText(error);
        return false;
    }
    try {
        FRow = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(ihdr.width) * 4);
    } catch (const std::bad_alloc&) {
        reason = QStringLiteral("out of memory for %1 x %2 px").arg(ihdr.width).arg(ihdr.height);
        return false;
    }
    FWidth = static_cast<int>(ihdr.width);
    FHeight = static_cast<int>(ihdr.height);
    FCtx = ctx.release();
    return true;
}

bool TPngRowDecoder::ReadRow(uint8_t* rgb, QString& reason)
{
    reason.clear();
    if (FNext >= FHeight) {
        reason = QStringLiteral("no row is left");
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(FWidth) * 3;
    if (FWhole.Pixels) {
        std::memcpy(rgb, FWhole.Row(FNext++), rowBytes);
        return true;
    }
    uint8_t* out = FAlpha ? FRow.get() : rgb;
    const int error = spng_decode_row(FCtx, out, FAlpha ? rowBytes / 3 * 4 : rowBytes);
    // The last row answers "end of image".
    if (error != 0 && !(error == SPNG_EOI && FNext + 1 == FHeight)) {
        reason = SpngText(error);
        FNext = FHeight;
        return false;
    }
    FNext += 1;
    if (FAlpha) {
        LayOnWhite(out, static_cast<size_t>(FWidth));
        std::memcpy(rgb, out, rowBytes);
    }
    return true;
}

TPngRowEncoder::~TPngRowEncoder()
{
    spng_ctx_free(FCtx);
}

int TPngRowEncoder::Write(spng_ctx*, void* user, void* data, size_t length)
{
    auto* self = static_cast<TPngRowEncoder*>(user);
    // No exception may cross the C library.
    try {
        self->FOut.append(static_cast<const char*>(data), static_cast<qsizetype>(length));
    } catch (...) {
        return SPNG_IO_ERROR;
    }
    return 0;
}

void TPngRowEncoder::Fail(const QString& why, QString& reason)
{
    FFailed = true;
    reason = why;
    spng_ctx_free(FCtx);
    FCtx = nullptr;
    FOut = QByteArray();
}

bool TPngRowEncoder::Begin(int width, int height, int level, QString& reason)
{
    reason.clear();
    if (FCtx || FFailed) {
        reason = QStringLiteral("the encoder is already in use");
        return false;
    }
    if (width < 1 || height < 1 || width > INT_MAX / 3) {
        Fail(QStringLiteral("invalid image size %1 x %2").arg(width).arg(height), reason);
        return false;
    }
    FCtx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!FCtx) {
        Fail(QStringLiteral("out of memory"), reason);
        return false;
    }
    spng_ihdr ihdr {};
    ihdr.width = static_cast<uint32_t>(width);
    ihdr.height = static_cast<uint32_t>(height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    int error = spng_set_png_stream(FCtx, &TPngRowEncoder::Write, this);
    if (error == 0)
        error = spng_set_option(FCtx, SPNG_IMG_COMPRESSION_LEVEL, level);
    // One fixed predictor: trying all five per row, the library's default,
    // doubles the encoding time of a long page for a file only ~9% smaller.
    if (error == 0)
        error = spng_set_option(FCtx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
    if (error == 0)
        error = spng_set_ihdr(FCtx, &ihdr);
    if (error == 0)
        error = spng_encode_image(
            FCtx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    if (error != 0) {
        Fail(SpngText(error), reason);
        return false;
    }
    FRowBytes = static_cast<size_t>(width) * 3;
    FRowsLeft = height;
    return true;
}

bool TPngRowEncoder::WriteRow(const uint8_t* rgb, QString& reason)
{
    reason.clear();
    if (!FCtx || FRowsLeft <= 0) {
        reason = FFailed ? QStringLiteral("the encoder has failed")
                         : QStringLiteral("no row is expected");
        return false;
    }
    // The last row finalises the file and answers "end of image".
    const int error = spng_encode_row(FCtx, rgb, FRowBytes);
    if (error != 0 && !(error == SPNG_EOI && FRowsLeft == 1)) {
        Fail(SpngText(error), reason);
        return false;
    }
    FRowsLeft -= 1;
    return true;
}

bool TPngRowEncoder::Finish(QByteArray& png, QString& reason)
{
    png.clear();
    reason.clear();
    if (!FCtx) {
        reason = FFailed ? QStringLiteral("the encoder has failed")
                         : QStringLiteral("nothing was encoded");
        return false;
    }
    if (FRowsLeft != 0) {
        Fail(QStringLiteral("%1 rows are missing").arg(FRowsLeft), reason);
        return false;
    }
    spng_ctx_free(FCtx);
    FCtx = nullptr;
    png = std::move(FOut);
    FOut = QByteArray();
    return true;
}
