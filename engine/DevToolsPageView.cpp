// The page in the Browser tab: its live picture (the screencast), its size,
// and the user's input passed on to it.
#include "DevToolsChromium.h"

#include "WindowParent.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace {

int Number(const TCefValue& v)
{
    return v.GetType() == TCefValue::Kind::Int ? v.GetInt() : static_cast<int>(v.GetDouble());
}

} // namespace

void TDevToolsChromium::AttachView()
{
    if (FParent) {
        QPointer<TDevToolsChromium> self(this);
        FParent->OnResized = [self](const QSize& size) {
            if (self)
                self->ResizeBrowserWindow(size);
        };
        FParent->installEventFilter(this);
        // The page takes the panel's size from the start, not the browser's
        // own default window, whose picture would be stretched into the panel.
        ResizeBrowserWindow(FParent->PageSize());
    }
    UpdateScreencast();
}

bool TDevToolsChromium::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FParent && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        UpdateScreencast();
    if (watched != FParent || !FParent || !FInitialized || FClosing)
        return TChromium::eventFilter(watched, event);
    // The clipboard's keys and clicks are the desktop's clipboard first.
    QPointer<TDevToolsChromium> self(this);
    const auto call = [self](std::string_view method, const ICefDictionaryValue& params,
                          TPageClipboard::TReply onReply) {
        if (!self)
            return;
        TReply reply;
        if (onReply)
            reply = [onReply](const TDevToolsMessage& m) {
                onReply(m.Value.HasKey("error") ? TCefValue() : m.Value.GetValue("result"));
            };
        self->SendToPage(method, params, std::move(reply));
    };
    if (FClipboard.Handle(event, *FParent, call,
            [self] { return self ? self->HoldInput() : std::function<void()>(); }))
        return true;
    // Input goes to the page only while there is one to take it; Tab
    // included, which then stays in the page instead of moving the focus on.
    if (FInput.Translate(
            event, *FParent, [this](std::string_view method, const ICefDictionaryValue& params) {
                SendInput(method, params);
            }))
        return true;
    return TChromium::eventFilter(watched, event);
}

void TDevToolsChromium::SendInput(std::string_view method, const ICefDictionaryValue& params)
{
    if (FInputHolds > 0)
        FHeldInput.emplace_back(std::string(method), params);
    else
        SendToPage(method, params);
}

std::function<void()> TDevToolsChromium::HoldInput()
{
    ++FInputHolds;
    auto released = std::make_shared<bool>(false);
    QPointer<TDevToolsChromium> self(this);
    auto release = [self, released] {
        if (*released || !self)
            return;
        *released = true;
        if (--self->FInputHolds > 0)
            return;
        const auto held = std::exchange(self->FHeldInput, {});
        for (const auto& [method, params] : held)
            self->SendToPage(method, params);
    };
    // A page that does not answer must not swallow the keyboard.
    QTimer::singleShot(1000, this, release);
    return release;
}

void TDevToolsChromium::ResizeBrowserWindow(const QSize& size)
{
    // The frames follow the view's size, the page the size it is laid out at.
    UpdateScreencast();
    if (!FInitialized || size.isEmpty() || size == FWindowSize)
        return;
    FWindowSize = size;
    ++FBoundsInFlight;
    QPointer<TDevToolsChromium> self(this);
    auto setBounds = [self](int windowId) {
        if (!self)
            return;
        if (windowId <= 0)
            return self->BoundsSettled();
        auto bounds = TCefDictionaryValue::New();
        bounds->SetInt("width", self->FWindowSize.width());
        bounds->SetInt("height", self->FWindowSize.height());
        auto params = TCefDictionaryValue::New();
        params->SetInt("windowId", windowId);
        params->SetDictionary("bounds", bounds);
        // A refusal changes nothing.
        self->SendToBrowser("Browser.setWindowBounds", params, [self](const TDevToolsMessage&) {
            if (self)
                self->BoundsSettled();
        });
    };
    // However the browser answers, or if it never does, nothing waits long.
    QTimer::singleShot(1000, this, [self] {
        if (self && self->FBoundsInFlight > 0) {
            self->FBoundsInFlight = 1;
            self->BoundsSettled();
        }
    });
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

void TDevToolsChromium::BoundsSettled()
{
    if (FBoundsInFlight > 0 && --FBoundsInFlight > 0)
        return;
    for (auto& step : std::exchange(FAfterBounds, {}))
        step();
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

void TDevToolsChromium::RestartScreencast()
{
    // A new document may come with a new renderer, which does not carry
    // the running screencast over, and a still page paints only once:
    // ask again, which also sends the picture as it is now.
    if (!FScreencasting)
        return;
    SendToPage("Page.stopScreencast", nullptr);
    FScreencasting = false;
    UpdateScreencast();
}

void TDevToolsChromium::ShowScreencastFrame(const TDevToolsMessage& message)
{
    const TCefValue params = message.Value.GetValue("params");
    auto ack = TCefDictionaryValue::New();
    ack->SetInt("sessionId", Number(params.GetValue("sessionId")));
    SendToPage("Page.screencastFrameAck", ack);
    if (!FParent || message.Frame.isNull())
        return;
    const TCefValue meta = params.GetValue("metadata");
    TFrameMetadata metadata;
    metadata.DeviceWidth = meta.GetValue("deviceWidth").GetDouble();
    metadata.DeviceHeight = meta.GetValue("deviceHeight").GetDouble();
    metadata.OffsetTop = meta.GetValue("offsetTop").GetDouble();
    const double scale = meta.GetValue("pageScaleFactor").GetDouble();
    metadata.PageScaleFactor = scale > 0 ? scale : 1;
    FParent->ShowFrame(message.Frame, metadata);
}
