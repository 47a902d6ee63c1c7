// The page as the user wants it captured. Before the navigation the page
// is set up (PageSetup); after the load, one step after the other, its
// shaping stylesheets are applied again and counted, the user's script is
// run, the --wait-for condition and the --selector element are awaited, and
// then the usual waits follow. Before the capture, in its layout, the
// element's box becomes the clip.
#include "CaptureSession.h"
#include "Chromium.h"
#include "PageScripts.h"
#include "PageSetup.h"
#include "ShapingParams.h"
#include "UrlMask.h"

namespace {

const QString kEvaluate = QStringLiteral("Runtime.evaluate");

QString Counts(const QString& what, const QStringList& selectors, const QList<int>& matched)
{
    QStringList parts;
    for (qsizetype i = 0; i < selectors.size(); ++i)
        parts << QStringLiteral("'%1' %2").arg(selectors[i]).arg(matched.value(i));
    return parts.isEmpty() ? QString() : what + parts.join(QStringLiteral(", "));
}

} // namespace

void TCaptureSession::Navigate()
{
    if (!FChromium)
        return;
    const TPageShaping& shaping = FOptions.Shaping;
    if (!TPageSetup::Needed(shaping)) {
        FSetup->Clear();
        FChromium->LoadURL(FOptions.Url);
        return;
    }
    const uint64_t run = FRun;
    const QString address = TPageSetup::NavigationAddress(shaping, FOptions.Url);
    FSetup->Apply(shaping, FOptions.Url, [this, run, address](const QString& error) {
        if (run != FRun || FClosing || !FChromium)
            return;
        if (!error.isEmpty()) {
            FailShaping(error);
            return;
        }
        FormLog(QStringLiteral("PageSetup: loading [") + MaskUrlPasswords(address)
            + QStringLiteral("]"));
        FChromium->LoadURL(address);
    });
}

void TCaptureSession::StartShaping(const QString& settleFormat)
{
    FSettleFormat = settleFormat;
    FShapingStep = TShapingStep::None;
    const QString summary = ShapingSummary(FOptions.Shaping);
    if (!summary.isEmpty())
        FormLog(QStringLiteral("PageShaping: ") + summary);
    ApplyShapingStyles();
}

void TCaptureSession::ApplyShapingStyles()
{
    const TPageShaping& s = FOptions.Shaping;
    if (ShapingStyleSheet(s).isEmpty() && s.StyleText.isEmpty()) {
        RunUserScript();
        return;
    }
    FShapingStep = TShapingStep::Styles;
    SetState(TCaptureState::Shaping);
    SetStatus(stCountdown, QStringLiteral("Applying the page options..."));
    SendDevTools(NextMsgId(), kEvaluate, EvaluateParams(ApplyShapingScript(s)),
        [this](bool success, const ICefValue& result) {
            if (FState != TCaptureState::Shaping || FShapingStep != TShapingStep::Styles)
                return;
            const TShapingApplied applied = ReadShapingApplied(success, result);
            if (!applied.Ran) {
                FailShaping(QStringLiteral(
                    "the page options could not be applied: the page gave no answer"));
                return;
            }
            if (const QString refused = RefusedSelectorReason(FOptions.Shaping, applied);
                !refused.isEmpty()) {
                FailShaping(refused);
                return;
            }
            const QString hidden
                = Counts(QStringLiteral("hidden "), FOptions.Shaping.HideSelectors, applied.Hidden);
            const QString removed = Counts(
                QStringLiteral("removed "), FOptions.Shaping.RemoveSelectors, applied.Removed);
            FormLog(QStringLiteral("PageShaping: stylesheets applied (%1%2%3, %4 animations "
                                   "settled)")
                        .arg(hidden, !hidden.isEmpty() && !removed.isEmpty() ? "; " : "", removed)
                        .arg(applied.AnimationsSettled));
            RunUserScript();
        });
}

void TCaptureSession::RunUserScript()
{
    const TPageShaping& s = FOptions.Shaping;
    if (s.ScriptName.isEmpty()) {
        StartWaitFor();
        return;
    }
    FShapingStep = TShapingStep::Script;
    SetState(TCaptureState::Shaping);
    SetStatus(stCountdown, QStringLiteral("Running the script %1...").arg(s.ScriptName));
    FShapingWait->Start(s.TimeoutSeconds * 1000);
    // Its own wait bounds it: a script may take as long as --timeout allows.
    SendDevTools(
        NextMsgId(), kEvaluate, UserScriptParams(s.ScriptText, s.ScriptName),
        [this](bool success, const ICefValue& result) {
            if (FState != TCaptureState::Shaping || FShapingStep != TShapingStep::Script)
                return;
            FShapingWait->Stop();
            QString reason;
            if (!ReadUserScriptOutcome(success, result, FOptions.Shaping.ScriptName, reason)) {
                FailShaping(reason);
                return;
            }
            FormLog(QStringLiteral("PageShaping: the script %1 ran to its end")
                        .arg(FOptions.Shaping.ScriptName));
            StartWaitFor();
        },
        TAnswer::OwnBound);
}

void TCaptureSession::StartWaitFor()
{
    const TPageShaping& s = FOptions.Shaping;
    if (s.WaitForSelector.isEmpty() && s.WaitForExpression.isEmpty()) {
        StartElementWait();
        return;
    }
    FShapingStep = TShapingStep::WaitFor;
    SetState(TCaptureState::Shaping);
    FLastProbe = TWaitProbe();
    SetStatus(stCountdown,
        s.WaitForExpression.isEmpty() ? QStringLiteral("Waiting for '%1'...").arg(s.WaitForSelector)
                                      : QStringLiteral("Waiting for the --wait-for expression..."));
    FShapingWait->Start(s.TimeoutSeconds * 1000);
    SendShapingProbe();
}

void TCaptureSession::StartElementWait()
{
    const TPageShaping& s = FOptions.Shaping;
    if (s.ElementSelector.isEmpty()) {
        FinishShaping();
        return;
    }
    FShapingStep = TShapingStep::Element;
    SetState(TCaptureState::Shaping);
    FLastBox = TElementBox();
    SetStatus(stCountdown, QStringLiteral("Looking for '%1'...").arg(s.ElementSelector));
    FShapingWait->Start(s.TimeoutSeconds * 1000);
    SendShapingProbe();
}

void TCaptureSession::SendShapingProbe()
{
    // One at a time: a probe the page is still answering is not sent twice.
    if (FShapingProbeOut)
        return;
    const TPageShaping& s = FOptions.Shaping;
    const bool waitFor = FShapingStep == TShapingStep::WaitFor;
    FShapingProbeOut = true;
    SendDevTools(
        NextMsgId(), kEvaluate,
        EvaluateParams(waitFor ? WaitForProbeScript(s) : ElementBoxScript(s.ElementSelector)),
        [this](bool success, const ICefValue& result) {
            FShapingProbeOut = false;
            ShapingProbeAnswered(success, result);
        },
        TAnswer::OwnBound);
}

void TCaptureSession::ShapingProbeAnswered(bool success, const ICefValue& result)
{
    if (FState != TCaptureState::Shaping)
        return;
    const TPageShaping& s = FOptions.Shaping;
    if (FShapingStep == TShapingStep::WaitFor) {
        const TWaitProbe probe = ReadWaitProbe(success, result);
        if (probe.Fatal) {
            FailShaping(WaitForFatalReason(s, probe));
            return;
        }
        FLastProbe = probe;
        if (!probe.Ready)
            return;
        FShapingWait->Stop();
        FormLog(QStringLiteral("PageShaping: --wait-for ready after %1 ms")
                    .arg(FShapingWait->ElapsedMs()));
        StartElementWait();
    } else if (FShapingStep == TShapingStep::Element) {
        const TElementBox box = ReadElementBox(success, result, s.ElementSelector);
        if (box.Fatal) {
            FailShaping(box.Reason);
            return;
        }
        FLastBox = box;
        if (!box.Found)
            return;
        FShapingWait->Stop();
        FinishShaping();
    }
}

void TCaptureSession::ShapingWaitTick()
{
    if (FState != TCaptureState::Shaping)
        return;
    const int left = (FShapingWait->LeftMs() + 999) / 1000;
    if (FShapingStep == TShapingStep::Script) {
        emit StatusText(QStringLiteral("Running the script %1... %2 s left")
                            .arg(FOptions.Shaping.ScriptName)
                            .arg(left));
        return;
    }
    if (FShapingStep == TShapingStep::WaitFor)
        emit StatusText(FOptions.Shaping.WaitForExpression.isEmpty()
                ? QStringLiteral("Waiting for '%1'... %2 s left")
                      .arg(FOptions.Shaping.WaitForSelector)
                      .arg(left)
                : QStringLiteral("Waiting for the --wait-for expression... %1 s left").arg(left));
    SendShapingProbe();
}

void TCaptureSession::ShapingWaitExpired()
{
    if (FState != TCaptureState::Shaping)
        return;
    const TPageShaping& s = FOptions.Shaping;
    const int seconds = s.TimeoutSeconds;
    switch (FShapingStep) {
    case TShapingStep::Script:
        FailShaping(
            QStringLiteral("--script %1: still running after %2 s").arg(s.ScriptName).arg(seconds));
        return;
    case TShapingStep::WaitFor:
        FailShaping(WaitForTimeoutReason(s, FLastProbe, seconds));
        return;
    case TShapingStep::Element:
        FailShaping(
            (FLastBox.Reason.isEmpty() ? QStringLiteral("--selector '%1': the page gave no answer")
                                             .arg(s.ElementSelector)
                                       : FLastBox.Reason)
            + QStringLiteral(" within %1 s").arg(seconds));
        return;
    case TShapingStep::None:
    case TShapingStep::Styles:
        return;
    }
}

void TCaptureSession::FinishShaping()
{
    FShapingStep = TShapingStep::None;
    StartSettleWait(FSettleFormat);
}

void TCaptureSession::FailShaping(const QString& reason)
{
    FShapingWait->Stop();
    FShapingStep = TShapingStep::None;
    ++FRun; // a probe or script still on its way finds nothing to do
    FormLog(QStringLiteral("PageShaping: ") + reason);
    FErrorText = reason;
    SetStatus(stIdle, reason);
    Fail(ecCaptureFailed, reason);
}

void TCaptureSession::SendElementBox()
{
    SendDevTools(NextMsgId(), kEvaluate,
        EvaluateParams(ElementBoxScript(FOptions.Shaping.ElementSelector)),
        [this](bool success, const ICefValue& result) {
            if (FState == TCaptureState::Measuring)
                ElementBoxArrived(success, result);
        });
}

void TCaptureSession::ElementBoxArrived(bool success, const ICefValue& result)
{
    const TElementBox box = ReadElementBox(success, result, FOptions.Shaping.ElementSelector);
    if (!box.Found) {
        FailShaping(box.Reason);
        return;
    }
    FClip.Active = true;
    FClip.X = box.X;
    FClip.Y = box.Y;
    FClip.Width = box.Width;
    FClip.Height = box.Height;
    FormLog(QStringLiteral("ElementBox: '%1' at %2,%3, %4 x %5 px")
                .arg(FOptions.Shaping.ElementSelector)
                .arg(box.X)
                .arg(box.Y)
                .arg(box.Width)
                .arg(box.Height));
    SendCaptureScreenshot();
}
