// The browser component the main window drives: one page of the browser
// started by GlobalCEFApp, reached over the DevTools pipe. TChromium is the
// interface; TDevToolsChromium is the real one, and window tests hand the
// window a scripted stand-in instead.
#pragma once

#include "CefValue.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class TCEFWindowParent;

// The frame an event is about.
struct TCefFrame {
    bool IsMain = true;
    QString Url;
};

class TChromium : public QObject {
    Q_OBJECT
public:
    explicit TChromium(QObject* owner = nullptr)
        : QObject(owner)
    {
    }
    ~TChromium() override = default;

    // Starts creating the page. Refused (false) until the engine has started;
    // when accepted, OnAfterCreated follows, then the load of DefaultUrl.
    virtual bool CreateBrowser(TCEFWindowParent* parent) = 0;
    virtual void SetDefaultUrl(const QString& url) = 0;
    virtual QString DefaultUrl() const = 0;
    virtual void LoadURL(const QString& url) = 0;
    virtual void StopLoad() = 0;
    virtual void Reload() = 0;
    virtual void CloseBrowser(bool forceClose) = 0;
    // Sends a DevTools method to the page; the result comes back through
    // OnDevToolsMethodResult with the caller's own message id.
    virtual void ExecuteDevToolsMethod(
        int messageId, const QString& method, const ICefDictionaryValue& params)
        = 0;
    virtual bool Initialized() const = 0; // a live page exists
    virtual bool HasBrowser() const = 0;
    virtual void NotifyMoveOrResizeStarted() = 0;
    // The engine's global context is up (only logged by the window).
    virtual bool GlobalContextInitialized() const = 0;
    // The URLs of the page's requests in flight that began at most maxAgeMs
    // ago, oldest first; WebSockets and event streams are never counted.
    virtual QStringList RequestsInFlight(int maxAgeMs) const = 0;

    // Set before CreateBrowser; they hold for every page it makes.
    // The page in a browser context of its own: cookies, storage and cache
    // shared with no other page, and gone when the page closes.
    virtual void SetPrivateContext(bool /*on*/) { }
    // The page laid out at width x height CSS px (scale 1, not a phone) from
    // its first layout on, scrollbars hidden when asked; 0 x 0: the browser's
    // own window size.
    virtual void SetInitialViewport(int /*width*/, int /*height*/, bool /*hideScrollbars*/) { }

    // Events, always raised on the window's thread, one at a time, in the
    // order the browser reported them. The TChromium* argument is the sender.
    std::function<void(TChromium*)> OnAfterCreated;
    std::function<void(TChromium*)> OnBeforeClose;
    std::function<void(TChromium*, const TCefFrame* frame, int httpStatusCode)> OnLoadEnd;
    std::function<void(TChromium*, const TCefFrame* frame, int errorCode, const QString& errorText,
        const QString& failedUrl)>
        OnLoadError;
    std::function<void(TChromium*, int status, int errorCode, const QString& errorText)>
        OnRenderProcessTerminated;
    // The main frame's address changed (a followed link, a redirect, a move
    // within the page).
    std::function<void(TChromium*, const QString& url)> OnAddressChange;
    std::function<void(TChromium*, int messageId, bool success, const ICefValue& result)>
        OnDevToolsMethodResult;
};
