// The browser component a capture drives: one page of the browser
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
#include <string>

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
    // Sends a DevTools method to the page. The reply goes to onReply, and to
    // nothing else: every caller hears only the answers to its own calls.
    // messageId only names the call in the log lines.
    using TDevToolsReply = std::function<void(bool success, const ICefValue& result)>;
    virtual void ExecuteDevToolsMethod(int messageId, const QString& method,
        const ICefDictionaryValue& params, TDevToolsReply onReply)
        = 0;
    // The same with the parameters as JSON object text, for those that hold
    // a list (cookies, media features, request patterns, headers).
    virtual void ExecuteDevToolsMethodJson(
        int messageId, const QString& method, const std::string& paramsJson, TDevToolsReply onReply)
        = 0;
    virtual bool Initialized() const = 0; // a live page exists
    virtual bool HasBrowser() const = 0;
    virtual void NotifyMoveOrResizeStarted() = 0;
    // The engine's global context is up (only logged by the window).
    virtual bool GlobalContextInitialized() const = 0;
    // The URLs of the page's requests in flight that began at most maxAgeMs
    // ago, oldest first; WebSockets and event streams are never counted.
    virtual QStringList RequestsInFlight(int maxAgeMs) const = 0;
    // The browser's own blank page for a load that failed shows these lines
    // instead (a heading, then paragraphs).
    virtual void ShowLoadFailure(const QStringList& lines) { (void)lines; }
    // The dialogs (alert, confirm, prompt, beforeunload) the page opened
    // since the last LoadURL: each was answered at once, and the log says
    // which and with what text.
    virtual int DialogsOpened() const { return 0; }

    // Set before CreateBrowser; they hold for every page it makes.
    // The page in a browser context of its own: cookies, storage and cache
    // shared with no other page, and gone when the page closes.
    virtual void SetPrivateContext(bool /*on*/) { }
    // The page laid out at width x height CSS px (scale 1, not a phone) from
    // its first layout on, scrollbars hidden when asked; 0 x 0: the browser's
    // own window size.
    virtual void SetInitialViewport(int /*width*/, int /*height*/, bool /*hideScrollbars*/) { }

signals:
    // Always raised on the owning thread, one at a time, in the order the
    // browser reported them. The TChromium* argument is the sender.
    void OnAfterCreated(TChromium* sender);
    void OnBeforeClose(TChromium* sender);
    void OnLoadEnd(TChromium* sender, const TCefFrame* frame, int httpStatusCode);
    void OnLoadError(TChromium* sender, const TCefFrame* frame, int errorCode,
        const QString& errorText, const QString& failedUrl);
    void OnRenderProcessTerminated(
        TChromium* sender, int status, int errorCode, const QString& errorText);
    // The main frame's address changed (a followed link, a redirect, a move
    // within the page).
    void OnAddressChange(TChromium* sender, const QString& url);
    // The main frame committed a new document (a followed link, the end of
    // a redirect, a refresh, a script's navigation; not a move within the
    // page, not the browser's error page), just before OnAddressChange.
    void OnNewDocument(TChromium* sender, const QString& url);
    // An event of the Fetch domain (Fetch.requestPaused, Fetch.authRequired)
    // with its params: the request waits until whoever enabled the domain
    // answers it.
    void OnFetchEvent(TChromium* sender, const QString& method, const ICefValue& params);
};
