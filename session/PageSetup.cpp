/*
 * Sends the browser the DevTools calls that shape a page and reports once they are all answered or
 * one is refused. Apply clears the earlier setup, sends a call for each option in use and counts
 * the expected answers in FWaiting; Answered counts them down and runs the callback. Clear raises
 * a generation number, by which late answers to an earlier setup are recognised and ignored.
 * FetchEvent works beside this, answering the requests and login challenges that the browser holds
 * back for the gate.
 */
#include "PageSetup.h"

#include "Chromium.h"
#include "ShapingScripts.h"

namespace {

std::string Json(const ICefDictionaryValue& params)
{
    return params->ToJson();
}

} // namespace

TPageSetup::TPageSetup(TChromium* page, std::function<void(const QString&)> log, QObject* parent)
    : QObject(parent)
    , FPage(page)
    , FLog(std::move(log))
{
    setObjectName(QStringLiteral("pageSetup"));
    if (FPage)
        connect(FPage, &TChromium::OnFetchEvent, this, &TPageSetup::FetchEvent);
}

void TPageSetup::Log(const QString& line) const
{
    if (FLog)
        FLog(line);
}

// Tests the same five things that Apply sends. Keep the two in step: TPageRun loads the address
// directly when this is false, so an option missing here would not be set up before that load.
bool TPageSetup::Needed(const TPageShaping& s)
{
    return !s.Cookies.isEmpty() || !s.UserAgent.isEmpty() || NeedsEmulatedMedia(s)
        || !ShapingDocumentScript(s).isEmpty() || NeedsRequestGate(s);
}

QString TPageSetup::NavigationAddress(const TPageShaping& shaping, const QString& address)
{
    return NeedsRequestGate(shaping) ? AddressWithoutCredentials(address) : address;
}

void TPageSetup::Apply(const TPageShaping& shaping, const QString& address, TDone done)
{
    Clear();
    // Copied, because FetchEvent still needs both for requests paused long after Apply has
    // returned.
    FShaping = shaping;
    FAddress = address;
    FAuth.Reset();
    FDone = std::move(done);
    FWaiting = 1; // until every call is sent, so that no answer finishes early
    // Read after Clear, which has just raised it.
    const uint64_t generation = FGeneration;
    Log(QStringLiteral("PageSetup: before the navigation: ") + ShapingSummary(shaping));

    if (!shaping.Cookies.isEmpty()) {
        const std::string cookies = SetCookiesParamsJson(shaping.Cookies, address);
        // Cookies can be given and still yield an empty list, and then there is nothing to send.
        if (cookies != "{\"cookies\":[]}")
            Send(QStringLiteral("Network.setCookies"), cookies, QStringLiteral("--cookies"));
    }
    if (!shaping.UserAgent.isEmpty()) {
        // Set on sending, not on the answer, so that Clear also undoes an override whose answer is
        // still on its way.
        FAgentSet = true;
        Send(QStringLiteral("Emulation.setUserAgentOverride"),
            Json(UserAgentParams(shaping.UserAgent)), QStringLiteral("--user-agent"));
    }
    if (NeedsEmulatedMedia(shaping)) {
        FMediaSet = true;
        // One call serves both options, so when both are given a refusal names the colour scheme.
        Send(QStringLiteral("Emulation.setEmulatedMedia"), EmulatedMediaParamsJson(shaping),
            shaping.ColorScheme != TColorScheme::None ? QStringLiteral("--color-scheme")
                                                      : QStringLiteral("--no-animations"));
    }
    // Does not go through Send, because the answer's identifier is needed: Clear can take the
    // script off again only by it. The generation check keeps an earlier setup's answer from
    // replacing a newer identifier.
    if (const QString script = ShapingDocumentScript(shaping); !script.isEmpty() && FPage) {
        ++FWaiting;
        QPointer<TPageSetup> self(this);
        FPage->ExecuteDevToolsMethodJson(NextId(),
            QStringLiteral("Page.addScriptToEvaluateOnNewDocument"),
            Json(NewDocumentScriptParams(script)),
            [self, generation](bool success, const ICefValue& result) {
                if (!self || generation != self->FGeneration)
                    return;
                self->FScriptId = result.GetValue("identifier").GetString();
                self->Answered(generation, success, QStringLiteral("--hide/--remove/--style"));
            });
    }
    if (NeedsRequestGate(shaping)) {
        FGateUp = true;
        Send(QStringLiteral("Fetch.enable"), FetchEnableParamsJson(shaping, address),
            shaping.Headers.isEmpty() ? QStringLiteral("the address's login")
                                      : QStringLiteral("--header"));
    }
    // Gives back the 1 that FWaiting started with. With cookies and a user agent still unanswered
    // the count goes from 3 to 2, and the second answer runs done. With no call sent it reaches 0,
    // and done runs before Apply returns.
    Answered(generation, true, QString());
}

void TPageSetup::Send(const QString& method, const std::string& paramsJson, const QString& option)
{
    if (!FPage)
        return;
    // Counted before the call goes out, so even an immediate answer finds itself included.
    ++FWaiting;
    QPointer<TPageSetup> self(this);
    const uint64_t generation = FGeneration;
    // The ids stay between 90000 and 99990, apart from those of the capture session's calls, which
    // do not pass 60000.
    FPage->ExecuteDevToolsMethodJson(
        NextId(), method, paramsJson, [self, generation, option](bool success, const ICefValue&) {
            if (self)
                self->Answered(generation, success, option);
        });
}

void TPageSetup::Answered(uint64_t generation, bool success, const QString& option)
{
    // After a refusal FDone is empty, so the answers still to come end here and done does not run
    // twice.
    if (generation != FGeneration || !FDone)
        return;
    if (!success) {
        // Taken out of the member before it is called, because done may call Apply again and the
        // callback stored there must survive. Parts already set stay on the page until Clear.
        const TDone done = std::exchange(FDone, nullptr);
        Log(QStringLiteral("PageSetup: the browser refused the setup of ") + option);
        done(option + QStringLiteral(": the browser refused it"));
        return;
    }
    if (--FWaiting > 0)
        return;
    Log(QStringLiteral("PageSetup: the page is set up"));
    const TDone done = std::exchange(FDone, nullptr);
    done(QString());
}

void TPageSetup::Clear()
{
    ++FGeneration;
    // A setup still under way is dropped without running its callback.
    FDone = nullptr;
    FWaiting = 0;
    // With no running page there is nobody to send the undoing to, so only the record of what was
    // set is dropped.
    if (!FPage || !FPage->Initialized()) {
        FGateUp = FAgentSet = FMediaSet = false;
        FScriptId.clear();
        return;
    }
    // Cookies stay: the page's own may have changed them since.
    if (FGateUp)
        FPage->ExecuteDevToolsMethodJson(NextId(), QStringLiteral("Fetch.disable"), "{}", {});
    if (!FScriptId.isEmpty()) {
        ICefDictionaryValue params = TCefDictionaryValue::New();
        params->SetString("identifier", FScriptId);
        FPage->ExecuteDevToolsMethodJson(
            NextId(), QStringLiteral("Page.removeScriptToEvaluateOnNewDocument"), Json(params), {});
    }
    if (FAgentSet)
        FPage->ExecuteDevToolsMethodJson(NextId(), QStringLiteral("Emulation.setUserAgentOverride"),
            Json(UserAgentParams(QString())), {});
    if (FMediaSet)
        FPage->ExecuteDevToolsMethodJson(NextId(), QStringLiteral("Emulation.setEmulatedMedia"),
            EmulatedMediaParamsJson(TPageShaping()), {});
    FGateUp = FAgentSet = FMediaSet = false;
    FScriptId.clear();
}

void TPageSetup::FetchEvent(TChromium*, const QString& method, const ICefValue& params)
{
    if (!FPage)
        return;
    // A paused request that nobody answers hangs the page: when the gate is
    // down (cleared while the event was on its way) it still goes on.
    if (method == QLatin1String("Fetch.requestPaused")) {
        const std::string answer = FGateUp
            ? ContinueRequestParamsJson(params, FShaping, FAddress)
            : ContinueRequestParamsJson(params, TPageShaping(), QString());
        FPage->ExecuteDevToolsMethodJson(
            NextId(), QStringLiteral("Fetch.continueRequest"), answer, {});
    } else if (method == QLatin1String("Fetch.authRequired")) {
        // A login challenge also holds its request up until it is answered, so a reply goes out
        // with the gate down too, then without the shaping or the address.
        const ICefDictionaryValue answer = FGateUp
            ? FAuth.Answer(params, FShaping, FAddress)
            : FAuth.Answer(params, TPageShaping(), QString());
        FPage->ExecuteDevToolsMethodJson(
            NextId(), QStringLiteral("Fetch.continueWithAuth"), Json(answer), {});
    }
}
