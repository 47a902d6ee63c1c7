// What the stitch worker spends on one slab: the whole-file check, the row
// decode, and the strip encoder, on one core and on several; the encoder's
// file is written to out.png when given. Last, the whole of a single shot's
// tail: the image through the stitch stream as a plan of one slab (decode
// and encoder side by side), best of five.
//
//   bench_slab_costs <slab.png> [out.png]     (slab_fast.png from slab-shots.mjs)
#include "PngCodec.h"
#include "StitchStream.h"
#include "StripEncoder.h"

#include <QFile>
#include <algorithm>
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

    for (const int threads : { 1, 4, 8 }) {
        TStripEncoder encoder(threads);
        t0 = std::chrono::steady_clock::now();
        encoder.Begin(decoder.Width(), decoder.Height(), reason);
        encoder.WriteRows(
            rgb.data(), decoder.Height(), static_cast<size_t>(decoder.Width()) * 3, reason);
        QByteArray out;
        encoder.Finish(out, reason);
        std::printf("encode     %7.1f ms on %d thread(s), %lld bytes\n", Ms(t0), threads,
            static_cast<long long>(out.size()));
        if (argc > 2 && threads == 1) {
            QFile encoded(QString::fromLocal8Bit(argv[2]));
            if (!encoded.open(QIODevice::WriteOnly) || encoded.write(out) != out.size())
                return 1;
        }
    }

    double best = 1e9;
    qsizetype bytes = 0;
    for (int run = 0; run < 5; ++run) {
        TStitchCanvas canvas;
        canvas.Width = decoder.Width();
        canvas.Height = decoder.Height();
        canvas.Band = decoder.Height();
        t0 = std::chrono::steady_clock::now();
        TStitchStream stream(canvas, false);
        stream.Add(png);
        PngBytes out;
        if (!stream.Finish(out, reason, nullptr))
            return 1;
        best = std::min(best, Ms(t0));
        bytes = out.size();
    }
    std::printf("one shot   %7.1f ms through the stitch stream, %lld bytes\n", best,
        static_cast<long long>(bytes));
}
