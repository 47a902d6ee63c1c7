// The capture of one page, outside any window: its page's emulation, its
// waits, its slabs and its result. Whoever holds a session (the window, the
// automated run, a batch) starts it and hears how it goes through signals.
// Its operations are split into files by concern:
//   CaptureSession.cpp  start, stop, the page's events, status
//   SessionCalls.cpp    DevTools calls, their deadlines, the emulation we apply and undo
//   SessionSequence.cpp measuring, the plan, the single shot and the slabs
//   SessionPageWait.cpp the page made whole and quiet
//   SessionRetries.cpp  the grace window and the retries
//   SessionResult.cpp   the file, the notes and the result
//   SessionShaping.cpp  the page's shaping: before its load, after it, before each shot
#pragma once

#include "CallDeadlines.h"
#include "CaptureTypes.h"
#include "CefValue.h"
#include "SessionWait.h"
#include "ShapingScripts.h"

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class TChromium;
class TPageSetup;
class TStitchStream;
struct TCefFrame;
struct TDeliveryWork;
struct TSlabPlan;

// A session's own messages, posted to itself without parameters.
constexpr QEvent::Type WM_SHOT_READY = static_cast<QEvent::Type>(QEvent::User + 0x501);
constexpr QEvent::Type WM_CAPTURE_ERR = static_cast<QEvent::Type>(QEvent::User + 0x502);
constexpr QEvent::Type WM_NEXT_CHUNK = static_cast<QEvent::Type>(QEvent::User + 0x503);

// The stage of a run, as a progress bar shows it.
enum TStage : int32_t {
    stIdle = 0, // waiting for the user (an Open's load too), or failed
    stLoading = 1, // a capture's page load
    stCountdown = 2, // the settle wait and the pauses of the capture sequence
    stMeasuring = 3, // re-laying out and measuring
    stCapturing = 4,
    stDone = 5,
};

// Where a session is. One value at a time; the page's emulation (what we
// changed on the page and must put back) is kept beside it.
enum class TCaptureState {
    Idle, // nothing started, or stopped
    Loading, // the page's load, before the settle wait
    Shaping, // the page's shaping after its load: stylesheets, the user's script, wait-for
    Settling, // the settle wait (WaitMs) and the pauses between layouts
    AwaitingViewport, // the viewport override sent again, measuring on its answer
    WaitingQuiet, // requests, web fonts and images still on their way
    Preparing, // content-visibility and an inner scroller being laid out in full
    Measuring, // Page.getLayoutMetrics on its way
    FullSizeLayout, // the full-size layout on its way
    Capturing, // a screenshot (one shot or a slab) on its way
    Grace, // a data-less answer came: waiting for a good one
    Retrying, // an attempt failed; the next one is posted
    Delivering, // the image is in: stitched, written, reported
    Done,
    Failed,
};

// How often a capture starts again on the document its page moved to
// before it gives up ("the page kept navigating").
constexpr int kNavigationRestartLimit = 2;

// The progress bar while a page goes in slabs: the first slab starts at
// measuring's mark, the stitch stands just short of done.
constexpr int kSlabsFirstPercent = 65;
constexpr int kStitchPercent = 95;

// What a finished capture hands over.
struct TCaptureResult {
    PngBytes Png; // the file's bytes
    QString SavedPath; // empty when it could not be written
    QString SaveTarget; // the path the write tried
    bool ToStdout = false; // --out -: no file, the holder writes Png to standard output
    QString Url; // the address asked for
    int Width = 0; // the image as written
    int Height = 0;
    int HttpStatus = 0;
    QStringList Notes; // short, for a status bar
    QString NoteLines; // the NOTE lines of the automated run, each ending in '\n'
};

// Why a capture ended without an image.
struct TCaptureFailure {
    TExitCode ExitCode = ecCaptureFailed;
    QString Reason; // for the user: the status bar, a message box, standard error
    int LoadErrorCode = 0; // the browser's net error for a failed load, else 0
    QString LoadErrorText;
    QString LoadErrorUrl; // the address that failed to load
};

// What a session needs of the world around it.
struct TSessionServices {
    std::function<void(const QString&)> Log; // trace lines
    std::function<void(const QString&)> LogMemorySnapshot; // a memory line under a tag
    std::function<uint32_t()> TickCount; // unsigned 32-bit milliseconds
    uint32_t CallBoundMs = kCallBoundMs;
    QString ShotsDir; // where a capture without an output path goes
    // How the host shows the page, for the capture's log line ("windowState=...").
    std::function<QString()> HostState;
    // On the delivery worker, as the file's write begins (tests hold it there).
    std::function<void()> WriteBegun;
};

// How a capture begins.
enum class TCaptureStart {
    Load, // load the options' address, then settle and capture
    LoadedPage, // the address has just loaded: lay it out at the viewport, settle, capture
    CurrentPage, // the page as the user left it: settle and capture, no reload
};

class TCaptureSession : public QObject {
    Q_OBJECT
public:
    // page: the session's page, which it drives but does not own.
    TCaptureSession(TChromium* page, TSessionServices services, QObject* parent = nullptr);
    ~TCaptureSession() override;

    // The browser was started with its scrollbars hidden: they are never drawn.
    void SetScrollbarsNeverDrawn(bool never) { FScrollbarsNeverDrawn = never; }

    void Start(const TShotOptions& options, TCaptureStart how);
    // Loads options' address, for a capture to come or for the user to see:
    // first the page is given what its shaping sets before a navigation
    // (PageSetup). A setup the browser refuses is said through Failed.
    void LoadPage(const TShotOptions& options);
    // Stops a running capture: replies still on their way match nothing any
    // more, and the page goes back to how the user sees it.
    void Stop();
    // A capture of the page that is loading again (its renderer restarted):
    // the end of that load is taken as the capture's load.
    void AwaitReload(const TShotOptions& options, const QString& statusText);
    // The host is closing: nothing is started, retried or reported any more.
    void Close();

    // The page back as it normally looks (scrollbars, no full-size layout,
    // none of our changes), and the capture state reset. For Open and Reload.
    void ResetForInteractiveLoad();
    // The page laid out at this viewport (a capture's load begins with it);
    // false when there is no page to send it to.
    bool SendViewportOverride(int width, int height);
    // What the session changed on the page, put back (Stop's part).
    void SendRestorePage();
    // Forgets every call still awaited (the browser behind the page ended).
    void ForgetCalls() { FCallDeadlines.Clear(); }
    void ResetCaptureState();

    // Waits for a delivery on the worker to post its result, which the loop
    // then hands over; false when none was under way.
    bool WaitForDelivery();
    // The whole run is being stopped: a delivery still on the worker writes
    // nothing more, unless its file is being written already. True then: the
    // capture ends as it would have, its file whole and reported, and the
    // session must be left to it.
    bool StopUnlessWriting();

    bool Running() const;
    TCaptureState State() const { return FState; }
    TStage Stage() const { return FStage; }
    const TShotOptions& Options() const { return FOptions; }
    const TCaptureResult& Result() const { return FResult; }
    // The HTTP status the page's document last answered with, 0 before any.
    int HttpStatus() const { return FPageStatus; }
    void ClearResult() { FResult = TCaptureResult(); }
    TPageSetup* PageSetup() const { return FSetup; }

signals:
    // The stage changed, with the status text for it.
    void StatusChanged(TStage stage, const QString& text);
    // A new status text within the stage (a countdown).
    void StatusText(const QString& text);
    // The bar's position while slabs are taken.
    void ProgressChanged(int percent);
    // The image is in and written (or its write failed: SavedPath is empty).
    void Finished(const TCaptureResult& result);
    void Failed(const TCaptureFailure& failure);

protected:
    bool event(QEvent* e) override;

private:
    // --- status and state
    void SetStatus(TStage stage, const QString& text);
    void SetState(TCaptureState state) { FState = state; }
    void PostMessage(QEvent::Type message);
    void FormLog(const QString& text) const;
    void LogMemorySnapshot(const QString& tag) const;
    void Fail(TExitCode code, const QString& reason);
    // A capture ended by a failure: its waits stop, and its posted steps
    // and the answers still on their way find nothing to do.
    void EndRun();

    // --- the page's events
    void ChromiumLoadEnd(TChromium* sender, const TCefFrame* frame, int httpStatusCode);
    void ChromiumLoadError(TChromium* sender, const TCefFrame* frame, int errorCode,
        const QString& errorText, const QString& failedUrl);
    void ChromiumRenderProcessTerminated(
        TChromium* sender, int status, int errorCode, const QString& errorText);
    // A new document in the main frame while a capture runs: the page moved
    // away (a script, a refresh, a link). No image mixes two documents: the
    // capture starts again on the new one once it has loaded, at most
    // kNavigationRestartLimit times, and then gives up.
    void ChromiumNewDocument(TChromium* sender, const QString& url);
    void NewPageWaitExpired();

    // --- waits
    // The countdown of the wait timer, without a new status text.
    void StartCountdown(int ms);
    // The settle wait of WaitMs before measuring (at once when it is 0);
    // format takes the milliseconds as %1.
    void StartSettleWait(const QString& format);
    void WaitTimerTick();

    // --- DevTools calls
    int NextMsgId();
    using TReply = std::function<void(bool success, const ICefValue& result)>;
    // How a call is answered.
    enum class TAnswer {
        Once, // once, within the call deadline
        Repeated, // a screenshot's: the compositor may answer empty, then with the image
        OwnBound, // once, when the page is done: a wait of the session bounds it
    };
    // Every call goes through here: while a capture runs, its answer is
    // awaited with a deadline, and an answer to a call of an earlier capture
    // (or after a stop) reaches nobody.
    void SendDevTools(int id, const QString& method, const ICefDictionaryValue& params,
        TReply onReply = {}, TAnswer answer = TAnswer::Once);
    void CallDeadlineTick();
    void CallUnanswered(const TOverdueCall& call); // ends the capture with exit code 4
    void SendScrollbarsHidden(bool hidden);
    void SendClearDeviceMetrics();
    void ViewportApplied(bool success);
    void FullSizeApplied(bool success);
    void LayoutMetricsArrived(bool success, const ICefValue& result);
    void CaptureArrived(bool success, const ICefValue& result);
    void LogLayoutMetrics(const ICefValue& metrics);

    // --- capture sequence
    void ResetSlabState(); // no slab plan, no slabs held
    void SendLayoutMetrics();
    void SendCaptureScreenshot();
    // Page.captureScreenshot, after the page's animations are settled when
    // it asks for none.
    void SendScreenshot(const ICefDictionaryValue& params);
    void CompleteSingleShot();

    // --- the page made whole and quiet
    void SendPreparePage(); // content skipped off screen, an inner scroller
    void PagePrepared(bool success, const ICefValue& result);
    void StartQuietWait(); // requests, web fonts and images, at most 10 s
    void SendQuietProbe();
    void QuietProbeAnswered(bool success, const ICefValue& result);
    void QuietWaitTick();
    void FinishQuietWait(const QString& line);

    // --- the page's shaping
    void Navigate(); // FOptions' address, after its setup
    // After the load, one step after the other, then the settle wait.
    void StartShaping(const QString& settleFormat);
    void ApplyShapingStyles();
    void RunUserScript();
    void StartWaitFor();
    void StartElementWait();
    void SendShapingProbe(); // the wait-for probe or the element's box
    void ShapingProbeAnswered(bool success, const ICefValue& result);
    void ShapingWaitTick();
    void ShapingWaitExpired();
    void FinishShaping();
    void FailShaping(const QString& reason); // exit code 4, nothing written
    // Before the capture, in its layout: the box of --selector's element.
    void SendElementBox();
    void ElementBoxArrived(bool success, const ICefValue& result);

    // --- slabs
    void MakeSlabPlan(int width, int height); // in SendCaptureScreenshot: sets FChunked
    void SendChunk(int index);
    void OnNextChunkMsg();
    // On the delivery worker: the slabs' stitch finished into work's image.
    static bool StitchChunks(TDeliveryWork& work);
    void CollectChunk(); // one slab's PNG has arrived in FPngBytes
    TSlabPlan CurrentSlabPlan() const;

    // --- grace window and retries
    void StartShotGrace();
    void StopShotGrace();
    void tmrShotGrace();
    void HandleDataLessCapture(const QString& reason);
    void OnCaptureErrMsg();
    // An image that cannot be written as it is: retried within the budget.
    void FailCaptureAttempt(const QString& reason);
    void GiveUpCapture(); // FErrorText as the failure, exit code 4

    // --- result delivery
    void OnShotReadyMsg();
    // The last image is stitched (or the single shot re-encoded) and written
    // on the delivery worker, so that the loop goes on with other pages'
    // answers meanwhile; done runs back here, unless the run has ended or
    // the session is closing by then.
    void StartDelivery(
        std::shared_ptr<TDeliveryWork> work, std::function<void(TDeliveryWork&)> done);
    // A delivery still on the worker writes nothing more and reports to nobody.
    void CancelDelivery();
    void SingleShotDelivered(TDeliveryWork& work);
    void ChunksDelivered(TDeliveryWork& work);
    void TakeSaved(const TDeliveryWork& work);
    void FinishDelivery(); // the result, its notes and Finished
    // On the delivery worker: the file written (or the bytes left for
    // standard output); what it logs is kept in work for this thread.
    static void SaveResultPng(TDeliveryWork& work);
    static QString DefaultOutputPath(const QString& shotsDir, bool claim);
    int LaidOutWidth() const; // the page's width before any cut
    QString NoteLines() const;
    // The same facts as the NOTE lines, short, for a status bar.
    QStringList ResultNotes() const;

    // ---------------------------------------------------------------- state
    QPointer<TChromium> FChromium;
    const TSessionServices FServices;
    TShotOptions FOptions;
    TCaptureState FState = TCaptureState::Idle;
    TStage FStage = stIdle;
    bool FClosing = false;
    bool FScrollbarsNeverDrawn = false;
    // Every capture (and every stop) starts a new run: answers to calls of an
    // earlier one carry its number and find nothing to do.
    uint64_t FRun = 0;

    // The waits, each with its own timer.
    TSessionWait* FWait = nullptr; // "tmrWait": the settle wait and the pauses, 250 ms ticks
    bool FSettleWait = false; // FWait runs the settle wait, not a pause
    TSessionWait* FQuietWait = nullptr; // "tmrQuiet": the quiet page, 250 ms ticks, 10 s
    TSessionWait* FGrace = nullptr; // "tmrShotGrace": 150 ms ticks, 1200 ms
    // "tmrShaping": the user's script, --wait-for and --selector's element,
    // 250 ms ticks, each bounded by --timeout.
    TSessionWait* FShapingWait = nullptr;
    // "tmrNewPage": the load of the document the page moved to during a
    // capture, within the page-load budget (--timeout).
    TSessionWait* FNewPageWait = nullptr;
    int FNavigationRestarts = 0; // since the capture's Start
    QTimer* FCallDeadlineTimer = nullptr;
    TCallDeadlines FCallDeadlines;
    int32_t FNextMsgId = 100;
    uint64_t FCaptureCall = 0; // the screenshot call whose answer is awaited

    // The page's emulation: what a capture changed and must undo.
    bool FViewportOverridden = false;
    bool FScrollbarsHidden = false;
    bool FFullSizeApplied = false;
    int32_t FFullSizeHeight = 0; // the height of the last full-size layout
    bool FPageChanged = false; // the page holds changes of ours to put back

    // Steps of this capture already done.
    bool FPagePrepared = false;
    // The page grew when it was prepared: laid out at full size once more
    // (due, and done: once a capture).
    bool FFullSizeAgain = false;
    bool FFullSizeAgainDone = false;
    bool FQuietDone = false;
    bool FQuietProbeOut = false; // a quiet probe is on its way
    QString FQuietPending; // what the page was last seen loading, for the log

    // What was measured and planned.
    int32_t FCssWidth = 0;
    int32_t FCssHeight = 0;
    int32_t FShotWidth = 0;
    int32_t FShotHeight = 0;
    int32_t FTruncatedFrom = 0;
    int32_t FBudgetCutFrom = 0; // the height the stitch budget cut, 0 when it did not
    int32_t FWidthCutFrom = 0; // the page's width when cut to the safe width, 0 when not cut
    int32_t FPageStatus = 0; // the HTTP status the page's document answered with
    QString FScrollerName; // the inner scroller expanded for this capture
    int32_t FScrollerFrom = 0;
    int32_t FScrollerTo = 0;
    PngBytes FPngBytes;
    QString FErrorText;

    // Slabs.
    QList<PngBytes> FChunks;
    bool FChunked = false;
    bool FForceChunk = false;
    int32_t FChunkShrink = 0;
    int32_t FChunkCount = 0;
    int32_t FChunkIndex = 0;
    int32_t FChunkWidth = 0;
    int32_t FChunkHeight = 0;
    int32_t FStitchHeight = 0;
    std::shared_ptr<TStitchStream> FStitch; // decodes and encodes slabs as they arrive

    // The delivery worker: one delivery at a time, joined before the next
    // one and before the session goes.
    std::thread FDeliveryThread;
    std::shared_ptr<std::atomic<int>> FDeliveryState; // a TDeliveryState

    // Retries.
    QString FFailReason;
    int32_t FRetryCount = 0;

    // The page's shaping.
    TPageSetup* FSetup = nullptr;
    enum class TShapingStep { None, Styles, Script, WaitFor, Element };
    TShapingStep FShapingStep = TShapingStep::None;
    QString FSettleFormat; // the settle wait's status text, for after the shaping
    bool FShapingProbeOut = false;
    // The last probe's answer, for the reason of a time-out.
    TWaitProbe FLastProbe;
    TElementBox FLastBox;
    struct TClip {
        bool Active = false; // the image is this box of the page (--selector)
        int32_t X = 0, Y = 0, Width = 0, Height = 0;
    } FClip;

    TCaptureResult FResult;
};
