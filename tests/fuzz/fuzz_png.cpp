// A slab's PNG bytes as the browser sends them, decoded the ways the stitch
// does: whole, row by row, and checked row by row without keeping any.
#include "PngCodec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray png(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    int width = 0, height = 0;
    QString reason;
    const bool sized = ReadPngSize(png, width, height, reason);
    // Row by row, every row read, gives what the whole decode gives.
    TPngRowDecoder rows;
    std::vector<uint8_t> streamed;
    bool rowsOk = rows.Open(png, reason);
    if (rowsOk) {
        std::vector<uint8_t> row(static_cast<size_t>(rows.Width()) * 3);
        for (int y = 0; rowsOk && y < rows.Height(); ++y) {
            rowsOk = rows.ReadRow(row.data(), reason);
            streamed.insert(streamed.end(), row.begin(), row.end());
        }
    }
    const bool checked = CheckPngRows(png, reason);
    TRgbImage image;
    if (!DecodePngRgb(png, image, reason))
        return 0;
    if (!checked)
        std::abort();
    if (rowsOk
        && (streamed.size() != size_t(image.Width) * 3 * size_t(image.Height)
            || std::memcmp(streamed.data(), image.Pixels.get(), streamed.size()) != 0))
        std::abort();
    if (!sized || image.Width != width || image.Height != height || !image.Pixels)
        std::abort();
    // Every row must be there: touch the last byte of the last one.
    volatile uint8_t last = image.Row(image.Height - 1)[image.Width * 3 - 1];
    (void)last;
    return 0;
}
