#include "LoadTracker.h"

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
    } else if (method == "Page.frameDetached") {
        FSubFrames.erase(Str(params.GetValue("frameId")));
    } else if (method == "Network.requestWillBeSent") {
        if (params.GetValue("type").GetStringView() == "Document") {
            FDocumentRequests[Str(params.GetValue("requestId"))]
                = { Str(params.GetValue("frameId")),
                      Text(params.GetValue("request").GetValue("url")) };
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
        // A document request's id is its loader's id.
        ReportLoadError(isMain, requestId, Text(params.GetValue("errorText")), request.Url);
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

void TLoadTracker::OnNavigateReply(const QString& url, const TCefValue& reply)
{
    if (reply.HasKey("error")) {
        // The browser would not even try (a malformed address): still a load error,
        // so that nobody waits for a load that never comes.
        ReportLoadError(true, std::string(), QStringLiteral("net::ERR_INVALID_URL"), url);
        return;
    }
    const TCefValue result = reply.GetValue("result");
    const QString errorText = Text(result.GetValue("errorText"));
    if (!errorText.isEmpty())
        ReportLoadError(true, Str(result.GetValue("loaderId")), errorText, url);
}

void TLoadTracker::OnBrowserEnded()
{
    // Without the browser there is no renderer either.
    ReportCrash(1, 0, QStringLiteral("browser process ended"));
}

void TLoadTracker::ReportLoadError(
    bool isMain, const std::string& loaderId, const QString& errorText, const QString& url)
{
    // The same failure comes as the navigate reply and as a network event.
    if (isMain && !loaderId.empty() && !FReportedFailures.insert(loaderId).second)
        return;
    Bound(FReportedFailures);
    if (OnLoadError)
        OnLoadError(TCefFrame { isMain, url }, NetErrorCode(errorText), errorText, url);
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
