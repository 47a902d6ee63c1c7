// Delivery of a finished capture: the stitch of its slabs, the file, and the
// result with its notes.
#include "Bytes.h"
#include "CaptureSession.h"
#include "Chromium.h"
#include "SessionDelivery.h"
#include "ShotSize.h"
#include "SlabPlan.h"
#include "Stitch.h"
#include "StitchStream.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

// Takes a finished capture to its result: the image is stitched and written on a worker thread,
// and the outcome is reported on the session's thread. A slab capture enters here, is planned,
// goes through StartDelivery and comes back in ChunksDelivered. A single shot has been through the
// worker already, so only FinishDelivery is left. The two threads share an atomic state: whichever
// of the write and a cancel moves it out of pending first decides whether a file is made.
// TakeSaved must run before FinishDelivery, which reads the saved path to word the log and the
// status.
void TCaptureSession::OnShotReadyMsg()
{
    if (FClosing)
        return;
    SendClearDeviceMetrics();
    // SingleShotDelivered has already taken the PNG and the saved path from the worker before it
    // posted this message.
    if (!FChunked) {
        FinishDelivery();
        return;
    }
    SetStatus(stCapturing, QStringLiteral("Stitching chunks into one image..."));
    emit ProgressChanged(kStitchPercent);
    auto work = std::make_shared<TDeliveryWork>();
    // The work becomes the stream's owner and FStitch is left null, so the worker finishes a
    // stream the session no longer reaches.
    work->Stream = std::move(FStitch);
    QString reason;
    const TLogLine log = [this](const QString& line) { FormLog(line); };
    // The plan is made against the slabs really received: those added to the stream, or those kept
    // in the list when there is none. A refusal ends the attempt here, before a thread is started.
    if (!PlanStitch(CurrentSlabPlan(), work->Stream ? work->Stream->Added() : FChunks.size(),
            work->Canvas, reason, log)) {
        FormLog(QStringLiteral("OnShotReadyMsg: stitch failed (") + reason + QStringLiteral(")"));
        FailCaptureAttempt(reason);
        return;
    }
    if (!work->Stream)
        work->Chunks = std::move(FChunks);
    // A list that was moved from has no promised content, so it is emptied explicitly.
    FChunks.clear();
    work->Options = FOptions;
    work->ShotsDir = FServices.ShotsDir;
    LogMemorySnapshot(QStringLiteral("before stitch"));
    StartDelivery(std::move(work), [this](TDeliveryWork& done) { ChunksDelivered(done); });
}

// Runs on the session's thread, so the lines the worker collected can be logged here. A failed
// stitch was never written; it counts as a failed attempt and goes the way of the retries.
void TCaptureSession::ChunksDelivered(TDeliveryWork& work)
{
    for (const QString& line : work.StitchLines)
        FormLog(line);
    LogMemorySnapshot(QStringLiteral("after stitch"));
    if (!work.Ok) {
        FormLog(
            QStringLiteral("OnShotReadyMsg: stitch failed (") + work.Reason + QStringLiteral(")"));
        FailCaptureAttempt(work.Reason);
        return;
    }
    FPngBytes = std::move(work.Png);
    // The status line and the height note report the image as written.
    if (work.Canvas.Cut)
        FShotHeight = work.Canvas.Height;
    TakeSaved(work);
    FinishDelivery();
}

// Hands the work to a new thread and returns at once; `done` is called later on the session's
// thread, and not at all if the run has ended, the session is closing or the delivery was
// cancelled.
void TCaptureSession::StartDelivery(
    std::shared_ptr<TDeliveryWork> work, std::function<void(TDeliveryWork&)> done)
{
    // The last delivery has reported (or was dropped) by now: its thread only ends.
    if (FDeliveryThread.joinable())
        FDeliveryThread.join();
    // Each delivery gets a state of its own, shared with its work, so a later delivery's state
    // cannot revive or cancel an earlier one.
    FDeliveryState = std::make_shared<std::atomic<int>>(dsPending);
    work->State = FDeliveryState;
    const uint64_t run = FRun;
    FDeliveryThread = std::thread([this, work = std::move(work), done = std::move(done), run] {
        // A single shot is stitched as a canvas of one slab; otherwise the slabs are finished from
        // their stream or list.
        if (!work->Shot.isEmpty()) {
            TStitchStream stream(work->Canvas, false);
            stream.Add(work->Shot);
            work->Shot = PngBytes();
            work->Ok = stream.Finish(work->Png, work->Reason, nullptr);
        } else {
            work->Ok = StitchChunks(*work);
        }
        int pending = dsPending;
        // Only one side can leave dsPending. If a cancel came first the exchange fails and no file
        // is touched; if this succeeds, StopUnlessWriting can no longer stop the write.
        if (work->Ok && work->State->compare_exchange_strong(pending, dsWriting)) {
            // Called on the worker thread, after the state says writing and before the file is
            // opened.
            if (FServices.WriteBegun)
                FServices.WriteBegun();
            SaveResultPng(*work);
        }
        // The session waits for this thread before it goes, so it is there
        // to take the call; the run number drops the result of an ended run.
        QMetaObject::invokeMethod(
            this,
            [this, work, done, run] {
                // Checked on the session's thread when the queued call runs, not when the worker
                // posts it, so a run that ended in between is dropped too.
                if (run != FRun || FClosing || work->State->load() == dsCancelled)
                    return;
                done(*work);
            },
            Qt::QueuedConnection);
    });
}

// Blocks until the worker has ended and tells whether there was one to wait for. The result it
// posted may still be queued, so `done` need not have run yet.
bool TCaptureSession::WaitForDelivery()
{
    if (!FDeliveryThread.joinable())
        return false;
    FDeliveryThread.join();
    return true;
}

// Stores without comparing: a write already begun still completes, but its result is dropped when
// it arrives.
void TCaptureSession::CancelDelivery()
{
    if (FDeliveryState)
        FDeliveryState->store(dsCancelled);
}

// True means a write has begun and the file must be left to end; false means nothing is being
// delivered or the delivery is now cancelled.
bool TCaptureSession::StopUnlessWriting()
{
    if (FState != TCaptureState::Delivering || !FDeliveryState)
        return false;
    int pending = dsPending;
    // A failed exchange puts the value found into `pending`. From dsPending it succeeds, giving
    // false; from dsWriting it fails with `pending` at dsWriting, giving true; from dsCancelled it
    // gives false. The state stays dsWriting after the file is done, so the answer is still true
    // then.
    return !FDeliveryState->compare_exchange_strong(pending, dsCancelled) && pending == dsWriting;
}

// Copies empty paths as well, so nothing of an earlier save stays in the result.
void TCaptureSession::TakeSaved(const TDeliveryWork& work)
{
    FResult.SaveTarget = work.SaveTarget;
    FResult.SavedPath = work.SavedPath;
    FResult.ToStdout = work.ToStdout;
    for (const QString& line : work.SaveLines)
        FormLog(line);
}

void TCaptureSession::FinishDelivery()
{
    FResult.Png = FPngBytes;
    FResult.Url = FOptions.Url;
    // A shot size of 0 means none was planned; the measured page size stands in.
    FResult.Width = FShotWidth > 0 ? FShotWidth : FCssWidth;
    FResult.Height = FShotHeight > 0 ? FShotHeight : FCssHeight;
    FResult.HttpStatus = FPageStatus;
    FResult.Notes = ResultNotes();
    FResult.NoteLines = NoteLines();
    if (FResult.SavedPath.isEmpty())
        FormLog(QStringLiteral("OnShotReadyMsg: the PNG could not be written to [")
            + FResult.SaveTarget + QStringLiteral("]"));
    // A failed write still ends in Done: the image exists and is handed over, and only the wording
    // differs.
    SetState(TCaptureState::Done);
    const QString where = FResult.SavedPath.isEmpty()
        ? QStringLiteral("preview generated (saving to disk failed)")
        : QStringLiteral("saved to ") + FResult.SavedPath;
    // Two notes a and b give " (a; b)", so the status reads "Done: W x H px (a; b), saved to ...".
    const QString differs = FResult.Notes.isEmpty()
        ? QString()
        : QStringLiteral(" (") + FResult.Notes.join(QStringLiteral("; ")) + ')';
    SetStatus(stDone,
        QStringLiteral("Done: %1 x %2 px").arg(FResult.Width).arg(FResult.Height) + differs
            + QStringLiteral(", ") + where);
    emit Finished(FResult);
}

// Runs on the worker thread, so it is limited to the work's own fields and leaves its log lines in
// SaveLines. Success shows as a SavedPath that is not empty; Saved only says the write was tried.
void TCaptureSession::SaveResultPng(TDeliveryWork& work)
{
    work.Saved = true;
    // Standard output gets the bytes from whoever holds the session.
    if (work.Options.Shaping.OutToStdout) {
        // Called only to make the folder: without a claim no file is created, and the name is not
        // used.
        DefaultOutputPath(work.ShotsDir, false);
        // The "-" keeps SavedPath from being empty, which FinishDelivery would report as a failed
        // write.
        work.SaveTarget = work.SavedPath = QStringLiteral("-");
        work.ToStdout = true;
        return;
    }
    const bool toOut = !work.Options.OutPath.isEmpty();
    // The shots folder exists after every run, even when the output is
    // another place.
    QString path = DefaultOutputPath(work.ShotsDir, !toOut);
    if (toOut)
        path = work.Options.OutPath;
    work.SaveTarget = path;
    QString reason;
    if (SaveBytesToFile(work.Png, path, &reason)) {
        work.SavedPath = path;
        return;
    }
    work.SaveLines << QStringLiteral("SaveResultPng: writing [") + path
            + QStringLiteral("] failed: ") + reason;
    // Only a name claimed here is removed; a path the caller chose is left alone.
    if (!toOut)
        QFile::remove(path); // the empty file that claimed the name
    work.SavedPath.clear();
}

// With `claim` the name is reserved by an empty file on disk, which the caller must fill or
// remove. Without it the name is only built.
QString TCaptureSession::DefaultOutputPath(const QString& shotsDir, bool claim)
{
    const QString folder = shotsDir;
    // A folder that cannot be made shows up as a failed write.
    QDir().mkpath(folder);
    const QString stem = folder + QStringLiteral("/shot_")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    if (!claim)
        return stem + QStringLiteral(".png");
    // Runs in the same second would otherwise all write one name.
    const QString claimed = ClaimNumberedFile(stem, QStringLiteral(".png"));
    // If no name could be claimed the plain one is used, and the write itself then succeeds or
    // reports why not.
    return claimed.isEmpty() ? stem + QStringLiteral(".png") : claimed;
}

// The width NOTE tells the page's own width, not the cut image's.
int TCaptureSession::LaidOutWidth() const
{
    if (FWidthCutFrom > 0)
        return FWidthCutFrom;
    return FShotWidth > 0 ? FShotWidth : FCssWidth;
}

// The long form of the notes, each ending in a line break; empty when the image is just what was
// asked. ResultNotes tests the same conditions for the short form, so a change to one belongs in
// both.
QString TCaptureSession::NoteLines() const
{
    QString out;
    const int realised = LaidOutWidth();
    // An element's image has the element's width, whatever the page's.
    if (realised > 0 && realised != FOptions.Width && !FClip.Active) {
        out += QStringLiteral("NOTE: requested viewport width ") + QString::number(FOptions.Width)
            + QStringLiteral(" but the page laid out at ") + QString::number(realised)
            + QStringLiteral(" px.\n"
                             "      The document overflows horizontally, so the document width "
                             "wins\n"
                             "      over the viewport width.\n");
    }
    if (FWidthCutFrom > 0) {
        out += QStringLiteral("NOTE: page width ") + QString::number(FWidthCutFrom)
            + QStringLiteral(" px exceeds the safe width of ") + QString::number(SafePageWidth)
            + QStringLiteral(" px -> output width cut to ") + QString::number(FShotWidth)
            + QStringLiteral(" px (height not scaled - output stays 100%).\n");
    }
    if (FTruncatedFrom > 0) {
        const int cap = FOptions.MaxPageHeight;
        // MakeSlabPlan may have lowered FShotHeight below the cap for the budget, so the height
        // given is the final one, and both height notes can appear together.
        const int height = FShotHeight > 0 ? FShotHeight : cap;
        out += QStringLiteral("NOTE: page height ") + QString::number(FTruncatedFrom)
            + QStringLiteral(" px exceeds MaxPageHeight ") + QString::number(cap)
            + QStringLiteral(" px -> output height truncated to ") + QString::number(height)
            + QStringLiteral(" px (width not scaled - output stays 100%).\n");
    }
    if (FBudgetCutFrom > 0) {
        out += QStringLiteral("NOTE: page height ") + QString::number(FBudgetCutFrom)
            + QStringLiteral(" px at width ") + QString::number(FChunkWidth)
            + QStringLiteral(" px exceeds the 200 MiB stitch budget -> output height truncated to ")
            + QString::number(FShotHeight)
            + QStringLiteral(" px (width not scaled - output stays 100%).\n");
    }
    if (!FScrollerName.isEmpty()) {
        out += QStringLiteral("NOTE: the page scrolls inside ") + FScrollerName
            + QStringLiteral(" -> expanded from ") + QString::number(FScrollerFrom)
            + QStringLiteral(" to ") + QString::number(FScrollerTo)
            + QStringLiteral(" px for the capture (the page itself does not scroll).\n");
    }
    if (const int dialogs = FChromium ? FChromium->DialogsOpened() : 0; dialogs > 0) {
        out += QStringLiteral("NOTE: the page opened %1 %2 -> answered at once (alert and "
                              "confirm dismissed, prompt with an empty text); the image shows "
                              "the page as it went on.\n")
                   .arg(dialogs)
                   .arg(dialogs == 1 ? QStringLiteral("dialog") : QStringLiteral("dialogs"));
    }
    // A captured error page is still a capture, but not of the page asked for.
    if (FPageStatus >= 400) {
        out += QStringLiteral("NOTE: the server answered HTTP status ")
            + QString::number(FPageStatus)
            + QStringLiteral(" -> the image shows the page it sent with that status.\n");
    }
    return out;
}

// The short form, one entry a note without line breaks, since FinishDelivery joins them into the
// status line.
QStringList TCaptureSession::ResultNotes() const
{
    QStringList notes;
    const int realised = LaidOutWidth();
    if (realised > 0 && realised != FOptions.Width && !FClip.Active)
        notes << QStringLiteral("the page laid out at %1 px, not the %2 px asked")
                     .arg(realised)
                     .arg(FOptions.Width);
    if (FWidthCutFrom > 0)
        notes << QStringLiteral("cut at the safe width of %1 px, from %2 px")
                     .arg(SafePageWidth)
                     .arg(FWidthCutFrom);
    if (FTruncatedFrom > 0)
        notes << QStringLiteral("cut at the height limit of %1 px, from %2 px")
                     .arg(FOptions.MaxPageHeight)
                     .arg(FTruncatedFrom);
    if (FBudgetCutFrom > 0)
        notes << QStringLiteral("cut to %1 px by the 200 MiB memory budget, from %2 px")
                     .arg(FShotHeight)
                     .arg(FBudgetCutFrom);
    if (!FScrollerName.isEmpty())
        notes << QStringLiteral("the page scrolls inside %1, expanded from %2 to %3 px")
                     .arg(FScrollerName)
                     .arg(FScrollerFrom)
                     .arg(FScrollerTo);
    if (const int dialogs = FChromium ? FChromium->DialogsOpened() : 0; dialogs > 0)
        notes << QStringLiteral("the page opened %1 dialog(s), answered at once").arg(dialogs);
    if (FPageStatus >= 400)
        notes << QStringLiteral("the server answered HTTP status %1").arg(FPageStatus);
    return notes;
}
