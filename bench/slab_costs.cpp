// What the stitch worker spends on one slab: the whole-file check, the row
// decode, and the strip encoder, on one core and on the encoder's threads.
//
//   bench_slab_costs <slab.png>      (slab_fast.png from slab-shots.mjs)
#include "PngCodec.h"
#include "StripEncoder.h"

#include <QFile>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

double Ms(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray png = file.readAll();
    QString reason;
    auto t0 = std::chrono::steady_clock::now();
    const bool ok = CheckPngRows(png, reason);
    std::printf("check      %7.1f ms (%s)\n", Ms(t0), ok ? "ok" : "broken");

    TPngRowDecoder decoder;
    t0 = std::chrono::steady_clock::now();
    decoder.Open(png, reason);
    std::vector<uint8_t> rgb(static_cast<size_t>(decoder.Width()) * 3 * decoder.Height());
    for (int y = 0; y < decoder.Height(); ++y)
        decoder.ReadRow(rgb.data() + static_cast<size_t>(y) * decoder.Width() * 3, reason);
    std::printf("row decode %7.1f ms (%d x %d)\n", Ms(t0), decoder.Width(), decoder.Height());

    for (const int threads : { 1, 4 }) {
        TStripEncoder encoder(threads);
        t0 = std::chrono::steady_clock::now();
        encoder.Begin(decoder.Width(), decoder.Height(), reason);
        encoder.WriteRows(
            rgb.data(), decoder.Height(), static_cast<size_t>(decoder.Width()) * 3, reason);
        QByteArray out;
        encoder.Finish(out, reason);
        std::printf("encode     %7.1f ms on %d thread(s), %lld bytes\n", Ms(t0), threads,
            static_cast<long long>(out.size()));
    }
}
