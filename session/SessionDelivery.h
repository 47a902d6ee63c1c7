// What a session hands its delivery worker and what the worker hands back:
// the last image stitched or re-encoded, and the file written. The worker
// touches nothing of the session; its log lines come back with the result,
// to be written in the order a delivery on the loop's thread wrote them.
#pragma once

#include "CaptureTypes.h"
#include "Stitch.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

class TStitchStream;

enum TDeliveryState : int {
    dsPending,
    dsCancelled, // nothing is written, nobody hears of it
    dsWriting, // the file is being written: it ends whole
};

struct TDeliveryWork {
    // In.
    PngBytes Shot; // the single shot as the browser sent it (empty for slabs)
    std::shared_ptr<TStitchStream> Stream; // the slabs' stitch, already under way
    QList<PngBytes> Chunks; // or the slabs kept for a stitch without a stream
    TStitchCanvas Canvas;
    TShotOptions Options;
    QString ShotsDir;
    // Pending until the worker starts the write or the session, its run
    // ended, cancels it: whichever comes first holds.
    std::shared_ptr<std::atomic<int>> State;

    // Out.
    bool Ok = false;
    QString Reason; // why the image could not be made
    PngBytes Png; // the file's bytes
    QStringList StitchLines; // the stitch's own lines
    QStringList SaveLines; // the write's
    bool Saved = false; // the write was tried (not cancelled first)
    QString SavedPath;
    QString SaveTarget;
    bool ToStdout = false;
};
