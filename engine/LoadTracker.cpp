#include "LoadTracker.h"

#include "EngineLog.h"
#include "NetErrors.h"

namespace {

QString Text(const TCefValue& v)
{
    return v.GetString();
}

std::string Str(const TCefValue& v)
{
    return std::string(v.GetStringView());
}

int Number(const TCefValue& v)
{
    return v.GetType() == TCefValue::Kind::Int ? v.GetInt() : static_cast<int>(v.GetDouble());
}

// The engine's termination statuses for the browser's words.
int TerminationStatus(std::string_view status)
{
    if (status.find("kill") != std::string_view::npos)
        return 1; // killed
    if (status.find("crash") != std::string_view::npos)
        return 2; // crashed
    if (status.find("oom") != std::string_view::npos)
        return 3; // out of memory
    if (status.find("launch") != std::string_view::npos)
        return 4; // failed to launch
    return 0; // abnormal termination
}

// Bookkeeping must not grow without bound over a long session. What is
// dropped is old: loads long finished, frames long gone.
template <typename Container> void Bound(Container& c, const std::string& keep = std::string())
{
    constexpr size_t limit = 512;
    if (c.size() <= limit)
        return;
    if constexpr (requires { c.find(keep)->second; }) {
        const auto it = c.find(keep);
        if (it != c.end()) {
            auto kept = *it;
            c.clear();
            c.insert(std::move(kept));
            return;
        }
    }
    c.clear();
}

} // namespace

void TLoadTracker::Reset(const std::string& targetId)
{
    FTargetId = targetId;
    FCrashReported = false;
    FMainFrameId = targetId; // a page's main frame carries its target's id
    FMainLoaderId.clear();
    FMainFrameUrl.clear();
    FMainIsErrorPage = false;
    FSubFrames.clear();
    FDocumentStatus.clear();
    FDocumentRequests.clear();
    FReportedFailures.clear();
    FNewest = {};
    FStoppedAt = 0;
    FNavigatesPending.clear();
}

int TLoadTracker::OnNavigateSent()
{
    FNewest = { FNewest.Serial + 1, true };
    FNavigatesPending.insert(FNewest.Serial);
    Bound(FNavigatesPending);
    return FNewest.Serial;
}

void TLoadTracker::OnReloadSent()
{
    FNewest = { FNewest.Serial + 1, true };
}

void TLoadTracker::OnStopSent()
{
    FStoppedAt = FNewest.Serial;
}

void TLoadTracker::OnPageEvent(std::string_view method, const TCefValue& params)
{
    if (method == "Page.frameNavigated") {
        const TCefValue frame = params.GetValue("frame");
        const QString url = Text(frame.GetValue("url")) + Text(frame.GetValue("urlFragment"));
        if (!frame.HasKey("parentId")) {
            FMainFrameId = Str(frame.GetValue("id"));
            FMainLoaderId = Str(frame.GetValue("loaderId"));
            FMainFrameUrl = url;
            // After a failed load the browser shows its own error page; its
            // load is the failure's aftermath, not a page of ours.
            FMainIsErrorPage = frame.HasKey("unreachableUrl")
                || url.startsWith(QLatin1String("chrome-error://"));
            FCrashReported = false; // a committed document means a live renderer
            if (!FMainIsErrorPage && OnNewDocument)
                OnNewDocument(url);
            if (!FMainIsErrorPage && OnAddressChange)
                OnAddressChange(url);
        } else {
            FSubFrames[Str(frame.GetValue("id"))] = { url, Str(frame.GetValue("loaderId")) };
            Bound(FSubFrames);
        }
    } else if (method == "Page.loadEventFired") {
        // The page's load event is the main frame's; nothing before the first commit counts.
        if (FMainFrameUrl.isEmpty() || FMainIsErrorPage || !OnLoadEnd)
            return;
        const auto it = FDocumentStatus.find(FMainLoaderId);
        OnLoadEnd(TCefFrame { true, FMainFrameUrl }, it == FDocumentStatus.end() ? 0 : it->second);
    } else if (method == "Page.frameStoppedLoading") {
        const std::string id = Str(params.GetValue("frameId"));
        const auto sub = FSubFrames.find(id);
        if (id == FMainFrameId || sub == FSubFrames.end() || !OnLoadEnd)
            return;
        const auto it = FDocumentStatus.find(sub->second.LoaderId);
        OnLoadEnd(
            TCefFrame { false, sub->second.Url }, it == FDocumentStatus.end() ? 0 : it->second);
    } else if (method == "Page.navigatedWithinDocument") {
        // A link to an anchor or the page's own history change.
        if (Str(params.GetValue("frameId")) == FMainFrameId && OnAddressChange) {
            FMainFrameUrl = Text(params.GetValue("url"));
            OnAddressChange(FMainFrameUrl);
        }
    } else if (method == "Page.frameRequestedNavigation") {
        // The page asks for a navigation of its own (a script, a link, a
        // form, a refresh): it supersedes whatever was loading.
        if (Str(params.GetValue("frameId")) == FMainFrameId
            && params.GetValue("disposition").GetStringView() == "currentTab")
            FNewest = { FNewest.Serial + 1, false };
    } else if (method == "Page.frameDetached") {
        FSubFrames.erase(Str(params.GetValue("frameId")));
    } else if (method == "Network.requestWillBeSent") {
        if (params.GetValue("type").GetStringView() == "Document") {
            const std::string requestId = Str(params.GetValue("requestId"));
            // A redirect comes as the same request again: it keeps its navigation.
            const auto known = FDocumentRequests.find(requestId);
            const TNavigation navigation
                = known == FDocumentRequests.end() ? FNewest : known->second.Navigation;
            FDocumentRequests[requestId] = { Str(params.GetValue("frameId")),
                Text(params.GetValue("request").GetValue("url")), navigation };
            Bound(FDocumentRequests);
        }
    } else if (method == "Network.responseReceived") {
        if (params.GetValue("type").GetStringView() == "Document") {
            Bound(FDocumentStatus, FMainLoaderId); // first, so that the new entry stays
            FDocumentStatus[Str(params.GetValue("loaderId"))]
                = Number(params.GetValue("response").GetValue("status"));
        }
    } else if (method == "Network.loadingFinished") {
        FDocumentRequests.erase(Str(params.GetValue("requestId")));
    } else if (method == "Network.loadingFailed") {
        const std::string requestId = Str(params.GetValue("requestId"));
        const auto it = FDocumentRequests.find(requestId);
        if (it == FDocumentRequests.end())
            return; // not a document: a failed image or script is no load error
        const TDocumentRequest request = it->second;
        FDocumentRequests.erase(it);
        const bool isMain = request.FrameId == FMainFrameId || request.FrameId == FTargetId;
        // Our own navigation's reply follows and tells more (a download).
        if (isMain && request.Navigation.Ours && FNavigatesPending.count(request.Navigation.Serial))
            return;
        // A document request's id is its loader's id.
        ReportLoadError(
            isMain, requestId, Text(params.GetValue("errorText")), request.Url, request.Navigation);
    } else if (method == "Inspector.targetCrashed") {
        // The browser's Target.targetCrashed right behind it tells how the
        // renderer ended; this one only stands in when that does not come.
        auto crashed = [this] { ReportCrash(2, 0, QStringLiteral("render process crashed")); };
        if (Later)
            Later(crashed);
        else
            crashed();
    }
}

void TLoadTracker::OnBrowserEvent(std::string_view method, const TCefValue& params)
{
    if (method != "Target.targetCrashed" || FTargetId.empty()
        || Str(params.GetValue("targetId")) != FTargetId)
        return;
    const std::string status = Str(params.GetValue("status"));
    ReportCrash(TerminationStatus(status), Number(params.GetValue("errorCode")),
        QStringLiteral("render process %1").arg(QString::fromStdString(status)));
}

void TLoadTracker::OnNavigateReply(int serial, const QString& url, const TCefValue& reply)
{
    FNavigatesPending.erase(serial);
    const TNavigation navigation { serial, true };
    if (reply.HasKey("error")) {
        // The browser would not even try (a malformed address): still a load error,
        // so that nobody waits for a load that never comes.
        ReportLoadError(
            true, std::string(), QStringLiteral("net::ERR_INVALID_URL"), url, navigation);
        return;
    }
    const TCefValue result = reply.GetValue("result");
    const QString errorText = Text(result.GetValue("errorText"));
    if (!errorText.isEmpty()) {
        ReportLoadError(true, Str(result.GetValue("loaderId")), errorText, url, navigation,
            result.GetValue("isDownload").GetBool());
    }
}

void TLoadTracker::OnBrowserEnded()
{
    // Without the browser there is no renderer either.
    ReportCrash(1, 0, QStringLiteral("browser process ended"));
}

void TLoadTracker::OnConnectionBroken(const QString& why)
{
    ReportCrash(1, 0, QStringLiteral("connection to the browser broken: %1").arg(why));
}

void TLoadTracker::ReportLoadError(bool isMain, const std::string& loaderId,
    const QString& errorText, const QString& url, TNavigation navigation, bool isDownload)
{
    // The same failure comes as the navigate reply and as a network event.
    if (isMain && !loaderId.empty() && !FReportedFailures.insert(loaderId).second)
        return;
    Bound(FReportedFailures);
    const int code = NetErrorCode(errorText);
    constexpr int kAborted = -3; // net::ERR_ABORTED: the load ended without a document
    if (isMain && code == kAborted) {
        // The document that was there stays: no load failed that anyone waits for.
        QString why;
        if (navigation.Serial < FNewest.Serial)
            why = QStringLiteral("superseded by a newer navigation");
        else if (navigation.Serial <= FStoppedAt)
            why = QStringLiteral("stopped as asked");
        else if (!navigation.Ours)
            why = QStringLiteral("the page's own navigation, the page stays as it was");
        if (!why.isEmpty()) {
            EngineLog(QStringLiteral("TChromium: load of [%1] ended without a document (%2): %3, "
                                     "no load error")
                          .arg(url, errorText, why));
            return;
        }
    }
    QString text = errorText;
    if (isMain && isDownload)
        text += QStringLiteral(" (the address is a download, which is refused)");
    if (OnLoadError)
        OnLoadError(TCefFrame { isMain, url }, code, text, url);
}

void TLoadTracker::ReportCrash(int status, int errorCode, const QString& errorText)
{
    // The page and the browser both tell of one crash; the window hears it once.
    if (FCrashReported)
        return;
    FCrashReported = true;
    if (OnCrash)
        OnCrash(status, errorCode, errorText);
}
