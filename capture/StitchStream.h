// The stitch beside the capture: slabs are handed over as they arrive, and a
// worker thread decodes each one and streams its rows into the strip encoder
// while the browser renders the next. A slab is decoded a row at a time,
// never held decoded whole; slabs that start below the canvas's end are
// never decoded.
#pragma once

#include "CaptureTypes.h"
#include "Stitch.h"

#include <QStringList>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class TStitchStream {
public:
    // whiteBands: a slab that does not decode leaves a white band (each is
    // checked whole first). Otherwise it fails the stitch, and rows are
    // decoded only once: the caller keeps the slab as it came.
    explicit TStitchStream(const TStitchCanvas& canvas, bool whiteBands = true);
    ~TStitchStream();
    TStitchStream(const TStitchStream&) = delete;
    TStitchStream& operator=(const TStitchStream&) = delete;

    const TStitchCanvas& Canvas() const { return FCanvas; }
    // The next slab in plan order (shared, not copied).
    void Add(const PngBytes& slab);
    qsizetype Added() const { return FAdded; }

    // Waits for the worker. Its log lines (slabs that did not decode) go to
    // log first, then the summary line on success. png is set only on success.
    bool Finish(PngBytes& png, QString& reason, const TLogLine& log);

private:
    void Work();

    const TStitchCanvas FCanvas;
    const bool FWhiteBands;
    qsizetype FAdded = 0;

    std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<PngBytes> FQueue;
    bool FClosed = false; // no more slabs
    bool FDropped = false; // destroyed before Finish

    // The worker's own state, read once it has ended.
    bool FOk = true;
    QString FError;
    QStringList FLines;
    PngBytes FOut;
    std::thread FWorker;
};
