// The page made whole and quiet for a capture: sections the browser skips
// while off screen and an element that scrolls inside a shell of the
// viewport's height are laid out in full (and put back afterwards), and the
// capture waits until the page has nothing left to load.
#include "Chromium.h"
#include "FormHelpers.h"
#include "MainForm.h"
#include "PageScripts.h"

#include <QStatusBar>
#include <QTimer>

namespace {

constexpr int QuietMostMs = 10000;
// A request open longer than this is a long poll or a hang, not content on its way.
constexpr int RequestOldMs = 3000;
constexpr int MostRequestsNamed = 5;

const QString kEvaluate = QStringLiteral("Runtime.evaluate");

} // namespace

void TMainForm::SendPreparePage()
{
    FPrepareMsgId = NextMsgId();
    SetStatus(stMeasuring, QStringLiteral("Preparing the page for a full capture..."));
    FChromium->ExecuteDevToolsMethod(FPrepareMsgId, kEvaluate, EvaluateParams(PreparePageScript()));
}

void TMainForm::SendRestorePage()
{
    if (!FPageChanged || !FChromium || !FChromium->Initialized())
        return;
    FPageChanged = false;
    FPagePrepared = false; // a retry lays the page out whole again
    FChromium->ExecuteDevToolsMethod(NextMsgId(), kEvaluate, EvaluateParams(RestorePageScript()));
    FormLog(QStringLiteral("RestorePage: the page's own styles put back"));
}

void TMainForm::StartQuietWait()
{
    FQuietWaiting = true;
    FQuietWaitedMs = 0;
    FQuietPending.clear();
    FormLog(QStringLiteral("WaitForQuiet: waiting up to %1 ms for requests, web fonts and images")
                .arg(QuietMostMs));
    SetStatus(stCountdown, QStringLiteral("Waiting for the page to finish loading..."));
    SendQuietProbe();
    if (FQuietWaiting && FWaitTimer)
        RestartTimer(FWaitTimer);
}

void TMainForm::SendQuietProbe()
{
    FQuietMsgId = NextMsgId();
    FChromium->ExecuteDevToolsMethod(FQuietMsgId, kEvaluate, EvaluateParams(QuietProbeScript()));
}

void TMainForm::QuietWaitTick()
{
    FQuietWaitedMs += FWaitTimer->interval();
    if (FQuietWaitedMs >= QuietMostMs) {
        FinishQuietWait(QStringLiteral("WaitForQuiet: not quiet after %1 ms, capturing anyway; "
                                       "still pending: %2")
                            .arg(QuietMostMs)
                            .arg(FQuietPending.isEmpty() ? QStringLiteral("the page's answer")
                                                         : FQuietPending));
        return;
    }
    // A probe still on its way is awaited, not sent twice.
    if (FQuietMsgId == 0)
        SendQuietProbe();
}

void TMainForm::FinishQuietWait(const QString& line)
{
    FQuietWaiting = false;
    FQuietDone = true;
    FQuietMsgId = 0;
    if (FWaitTimer)
        FWaitTimer->stop();
    FormLog(line);
    SendLayoutMetrics();
}

bool TMainForm::PageScriptResult(int messageId, bool success, const ICefValue& result)
{
    if (FPrepareMsgId != 0 && messageId == FPrepareMsgId) {
        FPrepareMsgId = 0;
        if (FStage != stMeasuring)
            return true; // stopped meanwhile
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
        return true;
    }
    if (FQuietMsgId == 0 || messageId != FQuietMsgId)
        return false;
    FQuietMsgId = 0;
    if (!FQuietWaiting || FStage != stCountdown)
        return true;
    const TPageQuiet page = ReadPageQuiet(success, result);
    const QStringList requests = FChromium->RequestsInFlight(RequestOldMs);
    const QString pending = PendingText(page, static_cast<int>(requests.size()));
    if (pending.isEmpty()) {
        FinishQuietWait(QStringLiteral("WaitForQuiet: page quiet after %1 ms").arg(FQuietWaitedMs));
        return true;
    }
    QStringList urls = requests.mid(0, MostRequestsNamed) + page.ImageUrls;
    urls.removeDuplicates(); // an image on its way is a request as well
    FQuietPending = pending;
    if (!urls.isEmpty())
        FQuietPending
            += QStringLiteral(" [") + urls.join(QStringLiteral(", ")) + QStringLiteral("]");
    if (sbStatus) {
        sbStatus->showMessage(QStringLiteral("Waiting for the page to finish loading: %1... %2 ms "
                                             "left")
                                  .arg(pending)
                                  .arg(QuietMostMs - FQuietWaitedMs));
    }
    return true;
}
