// The page made whole and quiet for a capture: sections the browser skips
// while off screen and an element that scrolls inside a shell of the
// viewport's height are laid out in full (and put back afterwards), and the
// capture waits until the page has nothing left to load.
#include "CaptureSession.h"
#include "Chromium.h"
#include "DevToolsParams.h"
#include "PageScripts.h"

namespace {

constexpr int QuietMostMs = 10000;
// A request open longer than this is a long poll or a hang, not content on its way.
constexpr int RequestOldMs = 3000;
constexpr int MostRequestsNamed = 5;

const QString kEvaluate = QStringLiteral("Runtime.evaluate");

} // namespace

void TCaptureSession::SendPreparePage()
{
    SetStatus(stMeasuring, QStringLiteral("Preparing the page for a full capture..."));
    SetState(TCaptureState::Preparing);
    SendDevTools(NextMsgId(), kEvaluate, EvaluateParams(PreparePageScript()),
        [this](bool success, const ICefValue& result) { PagePrepared(success, result); });
}

void TCaptureSession::PagePrepared(bool success, const ICefValue& result)
{
    if (FState != TCaptureState::Preparing)
        return; // stopped meanwhile
    FPagePrepared = true;
    const TPagePrepared prepared = ReadPagePrepared(success, result);
    if (prepared.ContentVisibility > 0) {
        FormLog(QStringLiteral("PreparePage: %1 elements with content-visibility:auto "
                               "rendered visible for the capture")
                    .arg(prepared.ContentVisibility));
    }
    if (!prepared.Scroller.isEmpty()) {
        FScrollerName = prepared.Scroller;
        FScrollerFrom = prepared.ScrollerFrom;
        FScrollerTo = prepared.ScrollerTo;
        FormLog(QStringLiteral("PreparePage: the page scrolls inside %1 -> expanded from %2 "
                               "to %3 px for the capture")
                    .arg(FScrollerName)
                    .arg(FScrollerFrom)
                    .arg(FScrollerTo));
    }
    FPageChanged = prepared.ContentVisibility > 0 || !prepared.Scroller.isEmpty();
    SendLayoutMetrics();
}

void TCaptureSession::SendRestorePage()
{
    if (!FPageChanged || !FChromium || !FChromium->Initialized())
        return;
    FPageChanged = false;
    FPagePrepared = false; // a retry lays the page out whole again
    SendDevTools(NextMsgId(), kEvaluate, EvaluateParams(RestorePageScript()));
    FormLog(QStringLiteral("RestorePage: the page's own styles put back"));
}

void TCaptureSession::StartQuietWait()
{
    SetState(TCaptureState::WaitingQuiet);
    FQuietPending.clear();
    FormLog(QStringLiteral("WaitForQuiet: waiting up to %1 ms for requests, web fonts and images")
                .arg(QuietMostMs));
    SetStatus(stCountdown, QStringLiteral("Waiting for the page to finish loading..."));
    FQuietWait->Start(QuietMostMs);
    SendQuietProbe();
}

void TCaptureSession::SendQuietProbe()
{
    FQuietProbeOut = true;
    SendDevTools(NextMsgId(), kEvaluate, EvaluateParams(QuietProbeScript()),
        [this](bool success, const ICefValue& result) { QuietProbeAnswered(success, result); });
}

void TCaptureSession::QuietWaitTick()
{
    if (FState != TCaptureState::WaitingQuiet)
        return;
    if (FQuietWait->ElapsedMs() >= QuietMostMs) {
        FinishQuietWait(QStringLiteral("WaitForQuiet: not quiet after %1 ms, capturing anyway; "
                                       "still pending: %2")
                            .arg(QuietMostMs)
                            .arg(FQuietPending.isEmpty() ? QStringLiteral("the page's answer")
                                                         : FQuietPending));
        return;
    }
    // A probe still on its way is awaited, not sent twice.
    if (!FQuietProbeOut)
        SendQuietProbe();
}

void TCaptureSession::FinishQuietWait(const QString& line)
{
    FQuietDone = true;
    FQuietProbeOut = false;
    FQuietWait->Stop();
    FormLog(line);
    SendLayoutMetrics();
}

void TCaptureSession::QuietProbeAnswered(bool success, const ICefValue& result)
{
    FQuietProbeOut = false;
    if (FState != TCaptureState::WaitingQuiet || FStage != stCountdown)
        return;
    const TPageQuiet page = ReadPageQuiet(success, result);
    const QStringList requests = FChromium->RequestsInFlight(RequestOldMs);
    const QString pending = PendingText(page, static_cast<int>(requests.size()));
    if (pending.isEmpty()) {
        FinishQuietWait(
            QStringLiteral("WaitForQuiet: page quiet after %1 ms").arg(FQuietWait->ElapsedMs()));
        return;
    }
    QStringList urls = requests.mid(0, MostRequestsNamed) + page.ImageUrls;
    urls.removeDuplicates(); // an image on its way is a request as well
    FQuietPending = pending;
    if (!urls.isEmpty())
        FQuietPending
            += QStringLiteral(" [") + urls.join(QStringLiteral(", ")) + QStringLiteral("]");
    emit StatusText(QStringLiteral("Waiting for the page to finish loading: %1... %2 ms left")
                        .arg(pending)
                        .arg(QuietMostMs - FQuietWait->ElapsedMs()));
}
