#include "DevToolsChromium.h"

#include "CefApplication.h"
#include "EngineLog.h"
#include "WindowParent.h"

#include <QTimer>

namespace {

std::string Str(const TCefValue& v)
{
    return std::string(v.GetStringView());
}

QString ErrorJson(const TDevToolsMessage& reply)
{
    return QString::fromStdString(reply.Value.GetValue("error").ToJson());
}

} // namespace

TDevToolsChromium::TDevToolsChromium(TDevToolsTransportSource transport, QObject* owner)
    : TChromium(owner)
    , FTransportSource(std::move(transport))
{
    FLoads.OnLoadEnd
        = [this](const TCefFrame& frame, int status) { emit OnLoadEnd(this, &frame, status); };
    FLoads.OnLoadError
        = [this](const TCefFrame& frame, int code, const QString& text, const QString& url) {
              emit OnLoadError(this, &frame, code, text, url);
          };
    FLoads.OnCrash = [this](int status, int code, const QString& text) {
        FScreencasting = false; // the renderer that ran it is gone
        emit OnRenderProcessTerminated(this, status, code, text);
    };
    FLoads.OnAddressChange = [this](const QString& url) { emit OnAddressChange(this, url); };
    FLoads.Later = [this](std::function<void()> step) {
        QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
    };
}

TDevToolsChromium::~TDevToolsChromium()
{
    if (FConn && !FTargetId.empty() && !FClosing && !FConn->IsClosed())
        CloseTarget();
    Detach();
}

bool TDevToolsChromium::GlobalContextInitialized() const
{
    return FTransportSource && FTransportSource();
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

void TDevToolsChromium::CloseTarget(TReply onReply)
{
    auto params = TCefDictionaryValue::New();
    params->SetString("targetId", QString::fromStdString(FTargetId));
    SendToBrowser("Target.closeTarget", params, std::move(onReply));
}

// ---------------------------------------------------------------------------
// Creation

bool TDevToolsChromium::CreateBrowser(TCEFWindowParent* parent)
{
    // As the engine does before its context is ready: refused, try again later.
    TDevToolsTransport* transport = FTransportSource ? FTransportSource() : nullptr;
    if (!transport)
        return false;
    if ((FCreating || FInitialized) && !FConn) {
        // The engine replaced its browser under this page: the page went with the old one.
        FCreating = false;
        FInitialized = false;
        FScreencasting = false;
        FTargetId.clear();
        FSessionId.clear();
        Detach();
    }
    if (FCreating || FInitialized)
        return false; // one page per component
    FConn = transport;
    FParent = parent;
    FCreating = true;
    FClosing = false;
    FBeforeCloseRaised = false;

    QPointer<TDevToolsChromium> self(this);
    FListener = FConn->AddListener([self](const TDevToolsMessage& m) {
        if (self)
            self->OnMessage(m);
    });
    // A browser that ended before the page was asked for has already told
    // of its end: say so now, not after the window's load wait runs out.
    if (FConn->IsClosed()) {
        QTimer::singleShot(0, this, [self] {
            if (self && self->FCreating)
                self->OnPipeClosed();
        });
        return true;
    }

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
        self->FLoads.Reset(self->FTargetId);
        self->FNetwork.Reset();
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
    EngineLog(QStringLiteral("TChromium: creating the page failed at %1: %2")
                  .arg(step, reply.Closed ? QStringLiteral("pipe closed") : ErrorJson(reply)));
    // Leave nothing half made behind, so that a later CreateBrowser starts clean.
    if (FConn && !FTargetId.empty())
        CloseTarget();
    FCreating = false;
    FTargetId.clear();
    FSessionId.clear();
    FLoads.Reset(std::string());
    FNetwork.Reset();
    Detach();
    if (FClosing)
        RaiseBeforeClose(); // nobody else will tell of the end now
}

void TDevToolsChromium::PageReady()
{
    FCreating = false;
    if (FClosing) {
        // Closed while it was being made: it goes at once, as it was asked to.
        CloseTarget();
        return;
    }
    FInitialized = true;
    AttachView();

    QPointer<TDevToolsChromium> guard(this);
    emit OnAfterCreated(this);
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
        if (self)
            self->FLoads.OnNavigateReply(url, reply.Value);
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
    QPointer<TDevToolsChromium> self(this);
    CloseTarget([self](const TDevToolsMessage& reply) {
        // A refused close leaves the page, but whoever waits must not wait forever.
        if (self && reply.Value.HasKey("error"))
            self->RaiseBeforeClose();
    });
}

void TDevToolsChromium::ExecuteDevToolsMethod(int messageId, const QString& method,
    const ICefDictionaryValue& params, TDevToolsReply onReply)
{
    ExecuteDevToolsMethodJson(
        messageId, method, params ? params->ToJson() : std::string("{}"), std::move(onReply));
}

void TDevToolsChromium::ExecuteDevToolsMethodJson(
    int messageId, const QString& method, const std::string& paramsJson, TDevToolsReply onReply)
{
    if (!FInitialized || !FConn || FSessionId.empty()) {
        EngineLog(
            QStringLiteral("TChromium: no page, %1 (id=%2) not sent").arg(method).arg(messageId));
        return;
    }
    QPointer<TDevToolsChromium> self(this);
    FConn->Send(method.toStdString(), paramsJson.empty() ? std::string("{}") : paramsJson,
        FSessionId, [self, onReply = std::move(onReply)](const TDevToolsMessage& reply) {
            if (!self || !onReply)
                return;
            const bool success = !reply.Value.HasKey("error");
            const TCefValue result = success ? reply.Value.GetValue("result") : TCefValue();
            onReply(success, result);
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
        FLoads.OnBrowserEvent(method, params);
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
    if (method == "Page.screencastFrame")
        return ShowScreencastFrame(message);
    if (method == "Page.loadEventFired")
        RestartScreencast();
    const TCefValue params = message.Value.GetValue("params");
    if (method.starts_with("Fetch.")) {
        emit OnFetchEvent(this, QString::fromUtf8(method.data(), method.size()), params);
        return;
    }
    FNetwork.OnPageEvent(method, params);
    FLoads.OnPageEvent(method, params);
}

void TDevToolsChromium::OnPipeClosed()
{
    const bool hadPage = FInitialized || FCreating;
    FInitialized = false;
    FCreating = false;
    FScreencasting = false;
    QPointer<TDevToolsChromium> guard(this);
    if (FClosing)
        RaiseBeforeClose();
    else if (hadPage)
        FLoads.OnBrowserEnded();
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
    emit OnBeforeClose(this);
}
