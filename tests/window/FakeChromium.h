// A scripted stand-in for the browser component: it refuses CreateBrowser a
// set number of times, records every call the window or a session makes, and
// raises the browser's events and answers calls when a test asks for them.
#pragma once

#include "CefValue.h"
#include "Chromium.h"

#include <QString>
#include <QStringList>
#include <map>
#include <string>
#include <vector>

class FakeChromium : public TChromium {
public:
    struct DevToolsCall {
        int id = 0;
        QString method;
        std::string params; // compact JSON, keys in the order they were set
    };

    explicit FakeChromium(QObject* owner = nullptr)
        : TChromium(owner)
    {
    }

    // --- script
    int refuseCreate = 0; // CreateBrowser calls still to refuse
    bool initialized = false;
    bool hasBrowser = false;
    bool contextInitialized = false;
    QStringList requestsInFlight; // what RequestsInFlight answers

    // --- record
    int createCalls = 0;
    int parentGiven = 0; // calls that named a view to show the page in
    int acceptedCreates = 0;
    QString defaultUrl;
    QStringList loadedUrls;
    int stopLoads = 0;
    int reloads = 0;
    std::vector<bool> closeBrowserCalls; // the force flag of each call
    int resizeNotifications = 0;
    std::vector<DevToolsCall> devToolsCalls;
    std::vector<QStringList> shownFailures; // the lines of each failed load's page
    mutable int askedMaxAge = -1; // the age RequestsInFlight was last asked with

    bool CreateBrowser(TCEFWindowParent* parent) override
    {
        ++createCalls;
        if (parent)
            ++parentGiven;
        if (refuseCreate > 0) {
            --refuseCreate;
            return false;
        }
        ++acceptedCreates;
        return true;
    }
    void SetDefaultUrl(const QString& url) override { defaultUrl = url; }
    QString DefaultUrl() const override { return defaultUrl; }
    void LoadURL(const QString& url) override { loadedUrls << url; }
    void StopLoad() override { ++stopLoads; }
    void Reload() override { ++reloads; }
    void CloseBrowser(bool forceClose) override { closeBrowserCalls.push_back(forceClose); }
    void ExecuteDevToolsMethod(int messageId, const QString& method,
        const ICefDictionaryValue& params, TDevToolsReply onReply) override
    {
        devToolsCalls.push_back({ messageId, method, params ? params->ToJson() : std::string() });
        // The latest call under an id is the one its answer reaches.
        replies_[messageId] = std::move(onReply);
    }
    void ExecuteDevToolsMethodJson(int messageId, const QString& method,
        const std::string& paramsJson, TDevToolsReply onReply) override
    {
        devToolsCalls.push_back({ messageId, method, paramsJson });
        replies_[messageId] = std::move(onReply);
    }
    bool Initialized() const override { return initialized; }
    bool HasBrowser() const override { return hasBrowser; }
    void NotifyMoveOrResizeStarted() override { ++resizeNotifications; }
    bool GlobalContextInitialized() const override { return contextInitialized; }
    void ShowLoadFailure(const QStringList& lines) override { shownFailures.push_back(lines); }
    QStringList RequestsInFlight(int maxAgeMs) const override
    {
        askedMaxAge = maxAgeMs;
        return requestsInFlight;
    }

    // --- events on demand
    // The browser exists: it is initialised from here on, as the real one is.
    void AfterCreated()
    {
        initialized = true;
        hasBrowser = true;
        emit OnAfterCreated(this);
    }
    void LoadEnd(const QString& url, int httpStatus = 200, bool isMain = true)
    {
        const TCefFrame frame { isMain, url };
        emit OnLoadEnd(this, &frame, httpStatus);
    }
    void LoadError(int code, const QString& text, const QString& url, bool isMain = true)
    {
        const TCefFrame frame { isMain, url };
        emit OnLoadError(this, &frame, code, text, url);
    }
    void AddressChange(const QString& url) { emit OnAddressChange(this, url); }
    void RenderProcessTerminated(
        int status = 2, int errorCode = 0, const QString& text = QStringLiteral("renderer crashed"))
    {
        emit OnRenderProcessTerminated(this, status, errorCode, text);
    }
    void FetchEvent(const QString& method, std::string_view paramsJson)
    {
        emit OnFetchEvent(this, method, TCefValue::Parse(paramsJson));
    }
    void BeforeClose() { emit OnBeforeClose(this); }
    void Result(int id, bool success, std::string_view json)
    {
        const TCefValue value = TCefValue::Parse(json);
        const auto it = replies_.find(id);
        if (it == replies_.end() || !it->second)
            return;
        // A copy: the answer may send the next call under the same id.
        const TDevToolsReply reply = it->second;
        reply(success, value);
    }

    // --- queries
    // The calls of one method, in order.
    std::vector<DevToolsCall> CallsOf(const QString& method) const
    {
        std::vector<DevToolsCall> out;
        for (const DevToolsCall& call : devToolsCalls)
            if (call.method == method)
                out.push_back(call);
        return out;
    }

private:
    std::map<int, TDevToolsReply> replies_;
};
