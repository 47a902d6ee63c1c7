#include "Thumbnail.h"

#include "Bytes.h"
#include "PngCodec.h"

#include <QFile>
#include <algorithm>
#include <vector>

namespace {

// An interlaced file is decoded whole by the row decoder: at most this many
// pixels of one are taken.
constexpr int64_t kMaxInterlacedPixels = 16 * 1000 * 1000;

// Signature (8), IHDR length and type (8), width, height, depth, colour
// type, compression, filter: the interlace method's byte follows.
constexpr qsizetype kInterlaceByte = 28;

} // namespace

bool ThumbnailPng(const QByteArray& png, int maxWidth, QByteArray& thumbnail, int& width,
    int& height, QString& reason)
{
    int w = 0, h = 0;
    if (!ReadPngSize(png, w, h, reason))
        return false;
    if (w <= 0 || h <= 0) {
        reason = QStringLiteral("an empty image");
        return false;
    }
    if (png.size() > kInterlaceByte && png[kInterlaceByte] != 0
        && int64_t(w) * h > kMaxInterlacedPixels) {
        reason = QStringLiteral("an interlaced image of %1 x %2 px is too large").arg(w).arg(h);
        return false;
    }
    TPngRowDecoder decoder;
    if (!decoder.Open(png, reason))
        return false;
    const int tw = std::clamp(maxWidth, 1, w);
    const int th = static_cast<int>(std::max<int64_t>(1, (int64_t(h) * tw + w / 2) / w));
    // Source column x and row y go to the box of x * tw / w, y * th / h;
    // th <= h, so every output row gets at least one source row.
    std::vector<int> boxOf(w);
    std::vector<uint32_t> columns(tw, 0);
    for (int x = 0; x < w; ++x) {
        boxOf[x] = static_cast<int>(int64_t(x) * tw / w);
        ++columns[boxOf[x]];
    }
    std::vector<uint8_t> row(size_t(w) * 3);
    std::vector<uint32_t> sums(size_t(tw) * 3, 0);
    std::vector<uint8_t> out(size_t(tw) * 3);
    TPngRowEncoder encoder;
    if (!encoder.Begin(tw, th, 6, reason))
        return false;
    int box = 0;
    uint32_t rows = 0;
    auto flushBox = [&]() {
        for (int x = 0; x < tw; ++x) {
            const uint32_t n = columns[x] * rows;
            for (int c = 0; c < 3; ++c)
                out[size_t(x) * 3 + c]
                    = static_cast<uint8_t>((sums[size_t(x) * 3 + c] + n / 2) / n);
        }
        std::fill(sums.begin(), sums.end(), 0);
        rows = 0;
        return encoder.WriteRow(out.data(), reason);
    };
    for (int y = 0; y < h; ++y) {
        if (!decoder.ReadRow(row.data(), reason))
            return false;
        const int target = static_cast<int>(int64_t(y) * th / h);
        if (target != box) {
            if (!flushBox())
                return false;
            box = target;
        }
        for (int x = 0; x < w; ++x) {
            uint32_t* sum = &sums[size_t(boxOf[x]) * 3];
            sum[0] += row[size_t(x) * 3];
            sum[1] += row[size_t(x) * 3 + 1];
            sum[2] += row[size_t(x) * 3 + 2];
        }
        ++rows;
    }
    if (!flushBox() || !encoder.Finish(thumbnail, reason))
        return false;
    width = tw;
    height = th;
    return true;
}

bool MakeThumbnail(
    const QString& pngPath, const QString& thumbnailPath, int maxWidth, QString& reason)
{
    QFile file(pngPath);
    if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString();
        return false;
    }
    const qint64 size = file.size();
    if (size <= 0) {
        reason = QStringLiteral("an empty file");
        return false;
    }
    // Mapped, the file's pages are the page cache's, read as the rows are.
    uchar* mapped = file.map(0, size);
    if (!mapped) {
        reason = file.errorString();
        return false;
    }
    const QByteArray png = QByteArray::fromRawData(
        reinterpret_cast<const char*>(mapped), static_cast<qsizetype>(size));
    QByteArray thumbnail;
    int w = 0, h = 0;
    const bool made = ThumbnailPng(png, maxWidth, thumbnail, w, h, reason);
    file.unmap(mapped);
    return made && SaveBytesToFile(thumbnail, thumbnailPath, &reason);
}

bool ReadPngFileSize(const QString& path, int& width, int& height)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QString reason;
    return ReadPngSize(file.read(64), width, height, reason);
}
