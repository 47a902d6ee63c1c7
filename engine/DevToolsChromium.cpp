#include "DevToolsChromium.h"

#include "CefApplication.h"
#include "DevToolsConnection.h"
#include "Log.h"
#include "WindowParent.h"

#include <QEvent>
#include <QGuiApplication>

namespace {

std::string Utf8(const QString& s)
{
    return s.toStdString();
}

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

QString ErrorJson(const TDevToolsMessage& reply)
{
    return QString::fromStdString(reply.Value.GetValue("error").ToJson());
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

TDevToolsChromium::TDevToolsChromium(QObject* owner)
    : TChromium(owner)
{
}

TDevToolsChromium::~TDevToolsChromium()
{
    if (FConn && !FTargetId.empty() && !FClosing && !FConn->IsClosed()) {
        auto params = TCefDictionaryValue::New();
        params->SetString("targetId", QString::fromStdString(FTargetId));
        FConn->Send("Target.closeTarget", params->ToJson());
    }
    Detach();
}

bool TDevToolsChromium::GlobalContextInitialized() const
{
    return GlobalCEFApp && GlobalCEFApp->GlobalContextInitialized();
}

void TDevToolsChromium::Detach()
{
    if (FConn && FListener)
        FConn->RemoveListener(FListener);
    FListener = 0;
    FConn = nullptr;
    if (FParent) {
        FParent->removeEventFilter(this);
        FParent->OnResized = nullptr;
    }
}

void TDevToolsChromium::SendToPage(
    std::string_view method, const ICefDictionaryValue& params, TReply onReply)
{
    if (!FConn || FSessionId.empty())
        return;
    FConn->Send(
        method, params ? params->ToJson() : std::string("{}"), FSessionId, std::move(onReply));
}

void TDevToolsChromium::SendToBrowser(
    std::string_view method, const ICefDictionaryValue& params, TReply onReply)
{
    if (!FConn)
        return;
    FConn->Send(method, params ? params->ToJson() : std::string("{}"), {}, std::move(onReply));
}

// ---------------------------------------------------------------------------
// Creation

bool TDevToolsChromium::CreateBrowser(TCEFWindowParent* parent)
{
    // As the engine does before its context is ready: refused, try again later.
    if (!GlobalContextInitialized() || !GlobalCEFApp->Connection())
        return false;
    if (FCreating || FInitialized)
        return false; // one page per component
    FConn = GlobalCEFApp->Connection();
    FParent = parent;
    FCreating = true;
    FClosing = false;
    FBeforeCloseRaised = false;

    QPointer<TDevToolsChromium> self(this);
    FListener = FConn->AddListener([self](const TDevToolsMessage& m) {
        if (self)
            self->OnMessage(m);
    });

    // Target events tell us of crashes and of the page's end.
    auto discover = TCefDictionaryValue::New();
    discover->SetBool("discover", true);
    SendToBrowser("Target.setDiscoverTargets", discover);

    auto create = TCefDictionaryValue::New();
    create->SetString("url", QStringLiteral("about:blank"));
    SendToBrowser("Target.createTarget", create, [self](const TDevToolsMessage& reply) {
        if (!self)
            return;
        self->FTargetId = Str(reply.Value.GetValue("result").GetValue("targetId"));
        if (self->FTargetId.empty())
            return self->CreationFailed(QStringLiteral("Target.createTarget"), reply);
        self->FMainFrameId = self->FTargetId; // a page's main frame carries its target's id
        auto attach = TCefDictionaryValue::New();
        attach->SetString("targetId", QString::fromStdString(self->FTargetId));
        attach->SetBool("flatten", true);
        self->SendToBrowser("Target.attachToTarget", attach, [self](const TDevToolsMessage& r) {
            if (!self)
                return;
            self->FSessionId = Str(r.Value.GetValue("result").GetValue("sessionId"));
            if (self->FSessionId.empty())
                return self->CreationFailed(QStringLiteral("Target.attachToTarget"), r);
            // Every domain the events need is on before anything loads: the
            // page's own domains answer from its renderer, later than the
            // browser's, so all three replies are waited for.
            auto waiting = std::make_shared<int>(3);
            for (const char* domain : { "Page.enable", "Network.enable", "Inspector.enable" }) {
                self->SendToPage(
                    domain, nullptr, [self, waiting, domain](const TDevToolsMessage& e) {
                        if (!self || *waiting <= 0)
                            return;
                        if (e.Value.HasKey("error")) {
                            *waiting = 0;
                            return self->CreationFailed(QString::fromLatin1(domain), e);
                        }
                        if (--*waiting == 0)
                            self->PageReady();
                    });
            }
        });
    });
    return true;
}

void TDevToolsChromium::CreationFailed(const QString& step, const TDevToolsMessage& reply)
{
    FormLog(QStringLiteral("TChromium: creating the page failed at %1: %2")
                .arg(step, reply.Closed ? QStringLiteral("pipe closed") : ErrorJson(reply)));
    // Leave nothing half made behind, so that a later CreateBrowser starts clean.
    if (FConn && !FTargetId.empty()) {
        auto params = TCefDictionaryValue::New();
        params->SetString("targetId", QString::fromStdString(FTargetId));
        SendToBrowser("Target.closeTarget", params);
    }
    FCreating = false;
    FTargetId.clear();
    FSessionId.clear();
    Detach();
    if (FClosing)
        RaiseBeforeClose(); // nobody else will tell of the end now
}

void TDevToolsChromium::PageReady()
{
    FCreating = false;
    if (FClosing) {
        // Closed while it was being made: it goes at once, as it was asked to.
        auto params = TCefDictionaryValue::New();
        params->SetString("targetId", QString::fromStdString(FTargetId));
        SendToBrowser("Target.closeTarget", params);
        return;
    }
    FInitialized = true;
    if (FParent) {
        QPointer<TDevToolsChromium> self(this);
        FParent->OnResized = [self](const QSize& size) {
            if (self)
                self->ResizeBrowserWindow(size);
        };
        FParent->installEventFilter(this);
    }
    UpdateScreencast();

    QPointer<TDevToolsChromium> guard(this);
    if (OnAfterCreated)
        OnAfterCreated(this);
    if (guard && FInitialized && !FDefaultUrl.isEmpty())
        LoadURL(FDefaultUrl);
}

// ---------------------------------------------------------------------------
// Commands

void TDevToolsChromium::LoadURL(const QString& url)
{
    if (!FInitialized)
        return;
    auto params = TCefDictionaryValue::New();
    params->SetString("url", url);
    QPointer<TDevToolsChromium> self(this);
    SendToPage("Page.navigate", params, [self, url](const TDevToolsMessage& reply) {
        if (!self)
            return;
        const TCefValue result = reply.Value.GetValue("result");
        if (reply.Value.HasKey("error")) {
            // The browser would not even try (a malformed address): still a load error,
            // so that nobody waits for a load that never comes.
            self->ReportLoadError(true, std::string(), QStringLiteral("net::ERR_INVALID_URL"), url);
            return;
        }
        const QString errorText = Text(result.GetValue("errorText"));
        if (!errorText.isEmpty())
            self->ReportLoadError(true, Str(result.GetValue("loaderId")), errorText, url);
    });
}

void TDevToolsChromium::StopLoad()
{
    SendToPage("Page.stopLoading", nullptr);
}

void TDevToolsChromium::Reload()
{
    if (FInitialized)
        SendToPage("Page.reload", nullptr);
}

void TDevToolsChromium::CloseBrowser(bool /*forceClose: nothing on the page can veto a close*/)
{
    if (FClosing)
        return;
    FClosing = true;
    if (!FConn || FConn->IsClosed() || FTargetId.empty()) {
        // Nothing left to close: report it as the engine would, later, not inside the caller.
        QMetaObject::invokeMethod(
            this, [this] { RaiseBeforeClose(); }, Qt::QueuedConnection);
        return;
    }
    auto params = TCefDictionaryValue::New();
    params->SetString("targetId", QString::fromStdString(FTargetId));
    QPointer<TDevToolsChromium> self(this);
    SendToBrowser("Target.closeTarget", params, [self](const TDevToolsMessage& reply) {
        // A refused close leaves the page, but whoever waits must not wait forever.
        if (self && reply.Value.HasKey("error"))
            self->RaiseBeforeClose();
    });
}

void TDevToolsChromium::ExecuteDevToolsMethod(
    int messageId, const QString& method, const ICefDictionaryValue& params)
{
    if (!FInitialized || !FConn) {
        FormLog(
            QStringLiteral("TChromium: no page, %1 (id=%2) not sent").arg(method).arg(messageId));
        return;
    }
    QPointer<TDevToolsChromium> self(this);
    SendToPage(Utf8(method), params ? params : TCefDictionaryValue::New(),
        [self, messageId](const TDevToolsMessage& reply) {
            if (!self || !self->OnDevToolsMethodResult)
                return;
            const bool success = !reply.Value.HasKey("error");
            const TCefValue result = success ? reply.Value.GetValue("result") : TCefValue();
            self->OnDevToolsMethodResult(self, messageId, success, result);
        });
}

void TDevToolsChromium::NotifyMoveOrResizeStarted()
{
    // A headless page has no popups or menus to move with the window; the
    // page's size follows the panel through UpdateSize.
}

// ---------------------------------------------------------------------------
// Events

void TDevToolsChromium::OnMessage(const TDevToolsMessage& message)
{
    if (message.Closed)
        return OnPipeClosed();
    const std::string_view method = message.Method();
    const std::string_view session = message.SessionId();
    if (session.empty())
        OnBrowserEvent(method, message);
    else if (!FSessionId.empty() && session == FSessionId)
        OnPageEvent(method, message);
}

void TDevToolsChromium::OnBrowserEvent(std::string_view method, const TDevToolsMessage& message)
{
    const TCefValue params = message.Value.GetValue("params");
    if (method == "Target.targetCrashed") {
        if (Str(params.GetValue("targetId")) == FTargetId && !FTargetId.empty()) {
            const std::string status = Str(params.GetValue("status"));
            ReportCrash(TerminationStatus(status), Number(params.GetValue("errorCode")),
                QStringLiteral("render process %1").arg(QString::fromStdString(status)));
        }
    } else if (method == "Target.targetDestroyed") {
        if (!FTargetId.empty() && Str(params.GetValue("targetId")) == FTargetId)
            RaiseBeforeClose();
    } else if (method == "Target.detachedFromTarget") {
        if (!FSessionId.empty() && Str(params.GetValue("sessionId")) == FSessionId)
            RaiseBeforeClose();
    }
}

void TDevToolsChromium::OnPageEvent(std::string_view method, const TDevToolsMessage& message)
{
    const TCefValue params = message.Value.GetValue("params");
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
        } else {
            FSubFrames[Str(frame.GetValue("id"))] = { url, Str(frame.GetValue("loaderId")) };
            Bound(FSubFrames);
        }
    } else if (method == "Page.loadEventFired") {
        // A new document may come with a new renderer, which does not carry
        // the running screencast over, and a still page paints only once:
        // ask again, which also sends the picture as it is now.
        if (FScreencasting) {
            SendToPage("Page.stopScreencast", nullptr);
            FScreencasting = false;
            UpdateScreencast();
        }
        // The page's load event is the main frame's; nothing before the first commit counts.
        if (FMainFrameUrl.isEmpty() || FMainIsErrorPage || !OnLoadEnd)
            return;
        const auto it = FDocumentStatus.find(FMainLoaderId);
        const TCefFrame frame { true, FMainFrameUrl };
        OnLoadEnd(this, &frame, it == FDocumentStatus.end() ? 0 : it->second);
    } else if (method == "Page.frameStoppedLoading") {
        const std::string id = Str(params.GetValue("frameId"));
        const auto sub = FSubFrames.find(id);
        if (id == FMainFrameId || sub == FSubFrames.end() || !OnLoadEnd)
            return;
        const auto it = FDocumentStatus.find(sub->second.LoaderId);
        const TCefFrame frame { false, sub->second.Url };
        OnLoadEnd(this, &frame, it == FDocumentStatus.end() ? 0 : it->second);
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
        QMetaObject::invokeMethod(
            this, [this] { ReportCrash(2, 0, QStringLiteral("render process crashed")); },
            Qt::QueuedConnection);
    } else if (method == "Page.screencastFrame") {
        auto ack = TCefDictionaryValue::New();
        ack->SetInt("sessionId", Number(params.GetValue("sessionId")));
        SendToPage("Page.screencastFrameAck", ack);
        if (FParent && !message.Frame.isNull())
            FParent->ShowFrame(message.Frame);
    }
}

void TDevToolsChromium::ReportLoadError(
    bool isMain, const std::string& loaderId, const QString& errorText, const QString& url)
{
    // The same failure comes as the navigate reply and as a network event.
    if (isMain && !loaderId.empty() && !FReportedFailures.insert(loaderId).second)
        return;
    Bound(FReportedFailures);
    if (!OnLoadError)
        return;
    const TCefFrame frame { isMain, url };
    OnLoadError(this, &frame, NetErrorCode(errorText), errorText, url);
}

void TDevToolsChromium::ReportCrash(int status, int errorCode, const QString& errorText)
{
    // The page and the browser both tell of one crash; the window hears it once.
    if (FCrashReported)
        return;
    FCrashReported = true;
    FScreencasting = false; // the renderer that ran it is gone
    if (OnRenderProcessTerminated)
        OnRenderProcessTerminated(this, status, errorCode, errorText);
}

void TDevToolsChromium::OnPipeClosed()
{
    const bool hadPage = FInitialized || FCreating;
    FInitialized = false;
    FCreating = false;
    FScreencasting = false;
    QPointer<TDevToolsChromium> guard(this);
    if (FClosing) {
        RaiseBeforeClose();
    } else if (hadPage) {
        // Without the browser there is no renderer either.
        ReportCrash(1, 0, QStringLiteral("browser process ended"));
    }
    if (guard)
        Detach();
}

void TDevToolsChromium::RaiseBeforeClose()
{
    if (FBeforeCloseRaised)
        return;
    FBeforeCloseRaised = true;
    FInitialized = false;
    FCreating = false;
    FScreencasting = false;
    if (OnBeforeClose)
        OnBeforeClose(this);
}

// ---------------------------------------------------------------------------
// The page in the Browser tab

bool TDevToolsChromium::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FParent && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        UpdateScreencast();
    return TChromium::eventFilter(watched, event);
}

void TDevToolsChromium::ResizeBrowserWindow(const QSize& size)
{
    if (!FInitialized || size.isEmpty() || size == FWindowSize)
        return;
    FWindowSize = size;
    UpdateScreencast();
    QPointer<TDevToolsChromium> self(this);
    auto setBounds = [self](int windowId) {
        if (!self || windowId <= 0)
            return;
        auto bounds = TCefDictionaryValue::New();
        bounds->SetInt("width", self->FWindowSize.width());
        bounds->SetInt("height", self->FWindowSize.height());
        auto params = TCefDictionaryValue::New();
        params->SetInt("windowId", windowId);
        params->SetDictionary("bounds", bounds);
        self->SendToBrowser("Browser.setWindowBounds", params); // a refusal changes nothing
    };
    if (FWindowId > 0)
        return setBounds(FWindowId);
    auto params = TCefDictionaryValue::New();
    params->SetString("targetId", QString::fromStdString(FTargetId));
    SendToBrowser(
        "Browser.getWindowForTarget", params, [self, setBounds](const TDevToolsMessage& r) {
            if (!self)
                return;
            self->FWindowId = Number(r.Value.GetValue("result").GetValue("windowId"));
            setBounds(self->FWindowId);
        });
}

void TDevToolsChromium::UpdateScreencast()
{
    // The live picture is only worth its cost where someone can see it.
    const bool wanted = FInitialized && FParent && FParent->isVisible()
        && QGuiApplication::platformName() != QLatin1String("offscreen");
    const QSize size = FParent ? FParent->size() * FParent->devicePixelRatio() : QSize();
    if (wanted == FScreencasting && (!wanted || size == FScreencastSize))
        return;
    FScreencasting = wanted;
    FScreencastSize = size;
    if (!wanted) {
        SendToPage("Page.stopScreencast", nullptr);
        return;
    }
    auto params = TCefDictionaryValue::New();
    params->SetString("format", QStringLiteral("jpeg"));
    params->SetInt("quality", 80);
    // Frames no larger than the panel: a full-size capture layout would
    // otherwise stream pictures tens of thousands of pixels tall.
    params->SetInt("maxWidth", std::max(1, size.width()));
    params->SetInt("maxHeight", std::max(1, size.height()));
    SendToPage("Page.startScreencast", params);
}

// Mouse, wheel and keyboard input for the page (Input.dispatchMouseEvent,
// Input.dispatchKeyEvent, Input.insertText) comes with the interactive
// commands: TCEFWindowParent will hand its input events here.
