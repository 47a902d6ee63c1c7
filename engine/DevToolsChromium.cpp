#include "DevToolsChromium.h"

#include "CefApplication.h"
#include "DevToolsConnection.h"
#include "Log.h"
#include "WindowParent.h"

#include <QEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWheelEvent>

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
        if (FParent && !message.Frame.isNull()) {
            const TCefValue meta = params.GetValue("metadata");
            TFrameMetadata metadata;
            metadata.DeviceWidth = meta.GetValue("deviceWidth").GetDouble();
            metadata.DeviceHeight = meta.GetValue("deviceHeight").GetDouble();
            metadata.OffsetTop = meta.GetValue("offsetTop").GetDouble();
            const double scale = meta.GetValue("pageScaleFactor").GetDouble();
            metadata.PageScaleFactor = scale > 0 ? scale : 1;
            FParent->ShowFrame(message.Frame, metadata);
        }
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
    // Input goes to the page only while there is one to take it; Tab
    // included, which then stays in the page instead of moving the focus on.
    if (watched == FParent && FParent && FInitialized && !FClosing && ForwardInput(event))
        return true;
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

// ---------------------------------------------------------------------------
// The user's input for the page

namespace {

// The protocol's modifier bits.
int InputModifiers(Qt::KeyboardModifiers m)
{
    int bits = 0;
    if (m & Qt::AltModifier)
        bits |= 1;
    if (m & Qt::ControlModifier)
        bits |= 2;
    if (m & Qt::MetaModifier)
        bits |= 4;
    if (m & Qt::ShiftModifier)
        bits |= 8;
    return bits;
}

QString ButtonName(Qt::MouseButton b)
{
    switch (b) {
    case Qt::LeftButton:
        return QStringLiteral("left");
    case Qt::RightButton:
        return QStringLiteral("right");
    case Qt::MiddleButton:
        return QStringLiteral("middle");
    case Qt::BackButton:
        return QStringLiteral("back");
    case Qt::ForwardButton:
        return QStringLiteral("forward");
    default:
        return QStringLiteral("none");
    }
}

int ButtonBits(Qt::MouseButtons b)
{
    int bits = 0;
    if (b & Qt::LeftButton)
        bits |= 1;
    if (b & Qt::RightButton)
        bits |= 2;
    if (b & Qt::MiddleButton)
        bits |= 4;
    if (b & Qt::BackButton)
        bits |= 8;
    if (b & Qt::ForwardButton)
        bits |= 16;
    return bits;
}

// Keys without text: their DOM names, physical codes and virtual key codes.
struct TNamedKey {
    int QtKey;
    const char* Key;
    const char* Code;
    int Vk;
};
constexpr TNamedKey NamedKeys[] = {
    { Qt::Key_Backspace, "Backspace", "Backspace", 0x08 },
    { Qt::Key_Tab, "Tab", "Tab", 0x09 },
    { Qt::Key_Backtab, "Tab", "Tab", 0x09 },
    { Qt::Key_Return, "Enter", "Enter", 0x0D },
    { Qt::Key_Enter, "Enter", "NumpadEnter", 0x0D },
    { Qt::Key_Shift, "Shift", "ShiftLeft", 0x10 },
    { Qt::Key_Control, "Control", "ControlLeft", 0x11 },
    { Qt::Key_Alt, "Alt", "AltLeft", 0x12 },
    { Qt::Key_AltGr, "AltGraph", "AltRight", 0x12 },
    { Qt::Key_Pause, "Pause", "Pause", 0x13 },
    { Qt::Key_CapsLock, "CapsLock", "CapsLock", 0x14 },
    { Qt::Key_Escape, "Escape", "Escape", 0x1B },
    { Qt::Key_PageUp, "PageUp", "PageUp", 0x21 },
    { Qt::Key_PageDown, "PageDown", "PageDown", 0x22 },
    { Qt::Key_End, "End", "End", 0x23 },
    { Qt::Key_Home, "Home", "Home", 0x24 },
    { Qt::Key_Left, "ArrowLeft", "ArrowLeft", 0x25 },
    { Qt::Key_Up, "ArrowUp", "ArrowUp", 0x26 },
    { Qt::Key_Right, "ArrowRight", "ArrowRight", 0x27 },
    { Qt::Key_Down, "ArrowDown", "ArrowDown", 0x28 },
    { Qt::Key_Print, "PrintScreen", "PrintScreen", 0x2C },
    { Qt::Key_Insert, "Insert", "Insert", 0x2D },
    { Qt::Key_Delete, "Delete", "Delete", 0x2E },
    { Qt::Key_Meta, "Meta", "MetaLeft", 0x5B },
    { Qt::Key_Super_L, "Meta", "MetaLeft", 0x5B },
    { Qt::Key_Super_R, "Meta", "MetaRight", 0x5C },
    { Qt::Key_Menu, "ContextMenu", "ContextMenu", 0x5D },
    { Qt::Key_NumLock, "NumLock", "NumLock", 0x90 },
    { Qt::Key_ScrollLock, "ScrollLock", "ScrollLock", 0x91 },
};

// Printable keys of a US keyboard, shifted or not: their physical codes.
struct TPrintableKey {
    int QtKey;
    const char* Code;
    int Vk;
};
constexpr TPrintableKey PrintableKeys[] = {
    { Qt::Key_Space, "Space", 0x20 },
    { Qt::Key_Exclam, "Digit1", 0x31 },
    { Qt::Key_At, "Digit2", 0x32 },
    { Qt::Key_NumberSign, "Digit3", 0x33 },
    { Qt::Key_Dollar, "Digit4", 0x34 },
    { Qt::Key_Percent, "Digit5", 0x35 },
    { Qt::Key_AsciiCircum, "Digit6", 0x36 },
    { Qt::Key_Ampersand, "Digit7", 0x37 },
    { Qt::Key_Asterisk, "Digit8", 0x38 },
    { Qt::Key_ParenLeft, "Digit9", 0x39 },
    { Qt::Key_ParenRight, "Digit0", 0x30 },
    { Qt::Key_Semicolon, "Semicolon", 0xBA },
    { Qt::Key_Colon, "Semicolon", 0xBA },
    { Qt::Key_Equal, "Equal", 0xBB },
    { Qt::Key_Plus, "Equal", 0xBB },
    { Qt::Key_Comma, "Comma", 0xBC },
    { Qt::Key_Less, "Comma", 0xBC },
    { Qt::Key_Minus, "Minus", 0xBD },
    { Qt::Key_Underscore, "Minus", 0xBD },
    { Qt::Key_Period, "Period", 0xBE },
    { Qt::Key_Greater, "Period", 0xBE },
    { Qt::Key_Slash, "Slash", 0xBF },
    { Qt::Key_Question, "Slash", 0xBF },
    { Qt::Key_QuoteLeft, "Backquote", 0xC0 },
    { Qt::Key_AsciiTilde, "Backquote", 0xC0 },
    { Qt::Key_BracketLeft, "BracketLeft", 0xDB },
    { Qt::Key_BraceLeft, "BracketLeft", 0xDB },
    { Qt::Key_Backslash, "Backslash", 0xDC },
    { Qt::Key_Bar, "Backslash", 0xDC },
    { Qt::Key_BracketRight, "BracketRight", 0xDD },
    { Qt::Key_BraceRight, "BracketRight", 0xDD },
    { Qt::Key_Apostrophe, "Quote", 0xDE },
    { Qt::Key_QuoteDbl, "Quote", 0xDE },
};

struct TKeyFacts {
    QString Key; // the DOM key value
    QString Code; // the DOM code (empty when unknown)
    int Vk = 0; // the virtual key code
    QString Text; // what the key types (empty for none)
    bool Keypad = false;
};

TKeyFacts KeyFacts(const QKeyEvent& e)
{
    TKeyFacts f;
    const int key = e.key();
    const Qt::KeyboardModifiers mods = e.modifiers();
    f.Keypad = mods.testFlag(Qt::KeypadModifier);
    const QString text = e.text();
    // Typed text: a printable character, not a control character.
    const bool printable = !text.isEmpty() && text.at(0).isPrint();
    // Ctrl and Meta turn a key into a command (Ctrl+A selects, it types nothing).
    const bool command = mods & (Qt::ControlModifier | Qt::MetaModifier);
    if (printable && !command)
        f.Text = text;

    for (const TNamedKey& k : NamedKeys) {
        if (k.QtKey == key) {
            f.Key = QString::fromLatin1(k.Key);
            f.Code = QString::fromLatin1(k.Code);
            f.Vk = k.Vk;
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                f.Text = QStringLiteral("\r"); // Enter types a return: forms submit on it
            return f;
        }
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        const int n = key - Qt::Key_F1 + 1;
        f.Key = f.Code = QStringLiteral("F%1").arg(n);
        f.Vk = 0x70 + n - 1;
        return f;
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        const QChar upper(static_cast<char16_t>(key));
        f.Code = QStringLiteral("Key") + upper;
        f.Vk = key;
        f.Key = printable ? text : QString(mods & Qt::ShiftModifier ? upper : upper.toLower());
        return f;
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        const int digit = key - Qt::Key_0;
        f.Code = (f.Keypad ? QStringLiteral("Numpad%1") : QStringLiteral("Digit%1")).arg(digit);
        f.Vk = f.Keypad ? 0x60 + digit : key;
        f.Key = printable ? text : QString::number(digit);
        return f;
    }
    for (const TPrintableKey& k : PrintableKeys) {
        if (k.QtKey == key) {
            f.Code = QString::fromLatin1(k.Code);
            f.Vk = k.Vk;
            break;
        }
    }
    // Any other key (a letter of another alphabet, a dead key...) is named
    // by what it types, or is unidentified.
    f.Key = printable ? text : QStringLiteral("Unidentified");
    return f;
}

} // namespace

bool TDevToolsChromium::ForwardInput(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return ForwardMouse(static_cast<QMouseEvent*>(event));
    case QEvent::Wheel:
        return ForwardWheel(static_cast<QWheelEvent*>(event));
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return ForwardKey(static_cast<QKeyEvent*>(event));
    case QEvent::InputMethod:
        return ForwardInputMethod(static_cast<QInputMethodEvent*>(event));
    default:
        return false;
    }
}

bool TDevToolsChromium::ForwardMouse(QMouseEvent* event)
{
    const auto point = FParent->PagePoint(event->position());
    QString type;
    int clickCount = 0;
    switch (event->type()) {
    case QEvent::MouseMove:
        type = QStringLiteral("mouseMoved");
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // A double click may come as a second press of its own or in place
        // of one: a press still open is the same click.
        if (event->type() == QEvent::MouseButtonDblClick && FPressOpen)
            return true;
        const QPointF d = event->position() - FClickPos;
        const bool again = event->button() == FClickButton && FClickTime.isValid()
            && FClickTime.elapsed() <= QGuiApplication::styleHints()->mouseDoubleClickInterval()
            && qMax(qAbs(d.x()), qAbs(d.y())) <= QGuiApplication::styleHints()->startDragDistance();
        FClickCount = again ? FClickCount + 1 : 1;
        if (event->type() == QEvent::MouseButtonDblClick)
            FClickCount = qMax(FClickCount, 2);
        FClickButton = event->button();
        FClickPos = event->position();
        FClickTime.start();
        if (!point)
            return true; // pressed on the bars: nothing of the page's
        FPressOpen = true;
        type = QStringLiteral("mousePressed");
        clickCount = FClickCount;
        break;
    }
    case QEvent::MouseButtonRelease:
        if (!FPressOpen)
            return true; // its press never reached the page
        if (!event->buttons())
            FPressOpen = false;
        type = QStringLiteral("mouseReleased");
        clickCount = FClickCount;
        break;
    default:
        return false;
    }
    // A release belongs to its press, wherever the pointer has gone; a move
    // outside the picture is nothing of the page's.
    QPointF at;
    if (point)
        at = *point;
    else if (type == QLatin1String("mouseReleased")) {
        const QRect r = FParent->FrameRect();
        const QPointF clamped(qBound<qreal>(r.left(), event->position().x(), r.right()),
            qBound<qreal>(r.top(), event->position().y(), r.bottom()));
        at = FParent->PagePoint(clamped).value_or(QPointF());
    } else
        return true;
    auto params = TCefDictionaryValue::New();
    params->SetString("type", type);
    params->SetDouble("x", at.x());
    params->SetDouble("y", at.y());
    params->SetInt("modifiers", InputModifiers(event->modifiers()));
    params->SetString(
        "button", ButtonName(type == QLatin1String("mouseMoved") ? Qt::NoButton : event->button()));
    params->SetInt("buttons", ButtonBits(event->buttons()));
    if (clickCount > 0)
        params->SetInt("clickCount", clickCount);
    SendToPage("Input.dispatchMouseEvent", params);
    return true;
}

bool TDevToolsChromium::ForwardWheel(QWheelEvent* event)
{
    const auto point = FParent->PagePoint(event->position());
    if (!point)
        return true;
    // Pixels where the device gives them (touchpads), else one pixel per
    // unit of the wheel's angle (a notch is 120). The page scrolls down for
    // a positive delta, the wheel turned towards the user.
    QPointF delta = event->pixelDelta().isNull() ? QPointF(event->angleDelta())
                                                 : QPointF(event->pixelDelta());
    // Shift turns a plain wheel sideways, as browsers do.
    if ((event->modifiers() & Qt::ShiftModifier) && delta.x() == 0)
        delta = QPointF(delta.y(), 0);
    if (delta.isNull())
        return true;
    auto params = TCefDictionaryValue::New();
    params->SetString("type", QStringLiteral("mouseWheel"));
    params->SetDouble("x", point->x());
    params->SetDouble("y", point->y());
    params->SetInt("modifiers", InputModifiers(event->modifiers()));
    params->SetDouble("deltaX", -delta.x());
    params->SetDouble("deltaY", -delta.y());
    SendToPage("Input.dispatchMouseEvent", params);
    return true;
}

bool TDevToolsChromium::ForwardKey(QKeyEvent* event)
{
    const bool down = event->type() == QEvent::KeyPress;
    // A held key repeats its press; only the last release is one.
    if (!down && event->isAutoRepeat())
        return true;
    const TKeyFacts facts = KeyFacts(*event);
    auto params = TCefDictionaryValue::New();
    params->SetString("type",
        !down                      ? QStringLiteral("keyUp")
            : facts.Text.isEmpty() ? QStringLiteral("rawKeyDown")
                                   : QStringLiteral("keyDown"));
    params->SetInt("modifiers", InputModifiers(event->modifiers()));
    params->SetString("key", facts.Key);
    if (!facts.Code.isEmpty())
        params->SetString("code", facts.Code);
    params->SetInt("windowsVirtualKeyCode", facts.Vk);
    params->SetInt("nativeVirtualKeyCode", facts.Vk);
    if (down && !facts.Text.isEmpty()) {
        params->SetString("text", facts.Text);
        params->SetString("unmodifiedText", facts.Text);
    }
    if (down && event->isAutoRepeat())
        params->SetBool("autoRepeat", true);
    if (facts.Keypad) {
        params->SetBool("isKeypad", true);
        params->SetInt("location", 3);
    }
    SendToPage("Input.dispatchKeyEvent", params);
    return true;
}

bool TDevToolsChromium::ForwardInputMethod(QInputMethodEvent* event)
{
    // Composed text (dead keys, input methods) arrives whole.
    if (!event->commitString().isEmpty()) {
        auto params = TCefDictionaryValue::New();
        params->SetString("text", event->commitString());
        SendToPage("Input.insertText", params);
    }
    event->accept();
    return true;
}
