#include "StitchStream.h"

#include "PngCodec.h"
#include "StripEncoder.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

TStitchStream::TStitchStream(const TStitchCanvas& canvas, bool whiteBands)
    : FCanvas(canvas)
    , FWhiteBands(whiteBands)
{
    FWorker = std::thread([this] { Work(); });
}

TStitchStream::~TStitchStream()
{
    {
        std::lock_guard lock(FMutex);
        FClosed = true;
        FDropped = true; // nobody waits for the file: the rest is not encoded
        FQueue.clear();
    }
    FWake.notify_all();
    if (FWorker.joinable())
        FWorker.join();
}

void TStitchStream::Add(const PngBytes& slab)
{
    {
        std::lock_guard lock(FMutex);
        FQueue.push_back(slab);
    }
    FAdded += 1;
    FWake.notify_all();
}

void TStitchStream::Work()
{
    const int W = FCanvas.Width;
    const int height = FCanvas.Height;
    const int64_t band = FCanvas.Band >= 1 ? FCanvas.Band : height;
    if (W <= 0 || height <= 0) {
        FOk = false;
        FError = W <= 0 ? QStringLiteral("Invalid chunk width.")
                        : QStringLiteral("The stitched canvas exceeds the memory budget.");
    }
    try {
        // The canvas is never held as a bitmap: its rows go to the encoder top
        // to bottom, each taken from the slab whose band it lies in or left
        // white. Each slab keeps its own band (index x slab height), so one
        // that fails to decode leaves a white band and the page below stays.
        TStripEncoder encoder;
        QString error;
        if (FOk && !encoder.Begin(W, height, error)) {
            FOk = false;
            FError = QStringLiteral("Stitching failed: ") + error;
        }
        const std::vector<uint8_t> white(FOk ? static_cast<size_t>(W) * 3 : 0, 0xFF);
        int y = 0; // rows written so far
        const auto writeWhiteUntil = [&](int64_t end) {
            for (; FOk && y < end; ++y)
                if (!encoder.WriteRow(white.data(), error)) {
                    FOk = false;
                    FError = QStringLiteral("Stitching failed: ") + error;
                }
        };
        std::vector<uint8_t> row(white);
        // One image on the canvas needs no number.
        const auto SlabError = [&](qsizetype i, const QString& why) {
            return band < height ? QStringLiteral("slab %1 did not decode (%2)").arg(i + 1).arg(why)
                                 : why;
        };
        for (qsizetype i = 0;; ++i) {
            PngBytes slab;
            {
                std::unique_lock lock(FMutex);
                FWake.wait(lock, [this] { return FClosed || !FQueue.empty(); });
                if (FQueue.empty())
                    break;
                slab = std::move(FQueue.front());
                FQueue.pop_front();
            }
            const int64_t top = i * band;
            // Slabs that start at or below the canvas's end are not decoded,
            // nor are any after a failure.
            if (!FOk || top >= height || slab.isEmpty())
                continue;
            QString why;
            TPngRowDecoder decoder;
            // With white bands a slab is checked whole before any of its rows
            // is written, so that one that breaks part way leaves its whole band.
            if ((FWhiteBands && !CheckPngRows(slab, why)) || !decoder.Open(slab, why)) {
                if (!FWhiteBands) {
                    FOk = false;
                    FError = SlabError(i, why);
                    continue;
                }
                FLines << QStringLiteral("StitchChunks: chunk %1 decode failed (%2), skipped")
                              .arg(i + 1)
                              .arg(why);
                continue;
            }
            // Each slab fills its band; only the last may reach further, to
            // the canvas's end. Whether this one is the last is known when the
            // next one or the close comes, so only rows beyond its band wait.
            writeWhiteUntil(top);
            const int64_t bottom = std::min<int64_t>(top + band, height);
            // A narrower slab keeps white beside it, a wider one is cut.
            std::vector<uint8_t> slabRow(static_cast<size_t>(decoder.Width()) * 3);
            const size_t copy = std::min(slabRow.size(), row.size());
            int done = 0;
            const auto writeRows = [&](int64_t end) {
                const int rows = static_cast<int>(std::min<int64_t>(decoder.Height(), end - top));
                for (; FOk && done < rows; ++done, ++y) {
                    if (!decoder.ReadRow(slabRow.data(), error)) {
                        if (!FWhiteBands) {
                            FOk = false;
                            FError = SlabError(i, error);
                        }
                        break; // checked first with white bands: the band's rest stays white
                    }
                    const uint8_t* source = slabRow.data();
                    if (decoder.Width() != W) {
                        std::copy_n(slabRow.begin(), copy, row.begin());
                        source = row.data();
                    }
                    if (!encoder.WriteRow(source, error)) {
                        FOk = false;
                        FError = QStringLiteral("Stitching failed: ") + error;
                    }
                }
            };
            writeRows(bottom);
            if (decoder.Height() > bottom - top && bottom < height) {
                std::unique_lock lock(FMutex);
                FWake.wait(lock, [this] { return FClosed || !FQueue.empty(); });
                const bool last = FQueue.empty();
                lock.unlock();
                if (last)
                    writeRows(height);
            }
        }
        {
            std::lock_guard lock(FMutex);
            if (FDropped)
                return;
        }
        writeWhiteUntil(height);
        if (FOk && !encoder.Finish(FOut, error)) {
            FOk = false;
            FError = QStringLiteral("Stitching failed: ") + error;
        }
    } catch (const std::exception& e) {
        FOk = false;
        FError = QStringLiteral("Stitching failed: ") + QString::fromLocal8Bit(e.what());
    }
}

bool TStitchStream::Finish(PngBytes& png, QString& reason, const TLogLine& log)
{
    reason.clear();
    {
        std::lock_guard lock(FMutex);
        FClosed = true;
    }
    FWake.notify_all();
    if (FWorker.joinable())
        FWorker.join();
    if (log)
        for (const QString& line : FLines)
            log(line);
    bool ok = FOk;
    reason = FError;
    if (ok) {
        int encodedW = 0, encodedH = 0;
        QString why;
        ReadPngSize(FOut, encodedW, encodedH, why);
        if (encodedW != FCanvas.Width || encodedH != FCanvas.Height) {
            ok = false;
            reason = QStringLiteral("Bitmap-to-PNG conversion failed (size %1x%2, expected %3x%4).")
                         .arg(encodedW)
                         .arg(encodedH)
                         .arg(FCanvas.Width)
                         .arg(FCanvas.Height);
        } else if (FOut.isEmpty()) {
            ok = false;
            reason = QStringLiteral("The stitched PNG encoded to zero bytes.");
        }
    }
    if (!ok)
        return false;
    if (log)
        log(QStringLiteral("StitchChunks: %1 chunks -> %2x%3 px, png bytes=%4")
                .arg(FAdded)
                .arg(FCanvas.Width)
                .arg(FCanvas.Height)
                .arg(FOut.size()));
    png = std::move(FOut);
    FOut = PngBytes();
    return true;
}
