// A slab's PNG bytes as the browser sends them, decoded the way the stitch does.
#include "PngCodec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray png(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    int width = 0, height = 0;
    QString reason;
    const bool sized = ReadPngSize(png, width, height, reason);
    TRgbImage image;
    if (!DecodePngRgb(png, image, reason))
        return 0;
    if (!sized || image.Width != width || image.Height != height || !image.Pixels)
        std::abort();
    // Every row must be there: touch the last byte of the last one.
    volatile uint8_t last = image.Row(image.Height - 1)[image.Width * 3 - 1];
    (void)last;
    return 0;
}
