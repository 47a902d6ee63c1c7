// The real TChromium: one page target of the browser, driven over a DevTools
// transport. The commands and the page's life are in DevToolsChromium.cpp;
// the live picture and the size in the Browser tab in DevToolsPageView.cpp.
#pragma once

#include "Chromium.h"
#include "DevToolsTransport.h"
#include "FileAccess.h"
#include "LoadTracker.h"
#include "NetworkWatch.h"
#include "PageClipboard.h"
#include "PageInput.h"

#include <QPointer>
#include <QSize>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TDevToolsChromium : public TChromium {
    Q_OBJECT
public:
    // A page of the browser behind transport, which is asked for afresh at
    // each creation and gives null until the engine has started.
    explicit TDevToolsChromium(TDevToolsTransportSource transport, QObject* owner = nullptr);
    ~TDevToolsChromium() override;

    bool CreateBrowser(TCEFWindowParent* parent) override;
    void SetDefaultUrl(const QString& url) override { FDefaultUrl = url; }
    QString DefaultUrl() const override { return FDefaultUrl; }
    void LoadURL(const QString& url) override;
    void StopLoad() override;
    void Reload() override;
    void CloseBrowser(bool forceClose) override;
    void ExecuteDevToolsMethod(int messageId, const QString& method,
        const ICefDictionaryValue& params, TDevToolsReply onReply) override;
    void ExecuteDevToolsMethodJson(int messageId, const QString& method,
        const std::string& paramsJson, TDevToolsReply onReply) override;
    bool Initialized() const override { return FInitialized; }
    bool HasBrowser() const override { return FInitialized; }
    void NotifyMoveOrResizeStarted() override;
    bool GlobalContextInitialized() const override;
    QStringList RequestsInFlight(int maxAgeMs) const override
    {
        return FNetwork.InFlight(maxAgeMs);
    }
    void ShowLoadFailure(const QStringList& lines) override;
    int DialogsOpened() const override { return FDialogsOpened; }
    // Folders any file:// page may read besides its own (--allow-file-access).
    void SetFileAccessFolders(const QStringList& folders);
    void SetPrivateContext(bool on) override { FPrivateContext = on; }
    void SetInitialViewport(int width, int height, bool hideScrollbars) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using TReply = std::function<void(const TDevToolsMessage&)>;
    void SendToPage(
        std::string_view method, const ICefDictionaryValue& params, TReply onReply = {});
    void SendToBrowser(
        std::string_view method, const ICefDictionaryValue& params, TReply onReply = {});
    void CloseTarget(TReply onReply = {});
    void DisposeContext();

    // Creation, one step per reply: a context of its own when asked, the
    // target, the session, and the session made ready before anything loads.
    // Each step belongs to one CreateBrowser; a step of an older one only
    // removes what it made.
    void CreateTarget(int creation);
    void AttachToTarget(int creation);
    void PrepareSession(int creation);
    bool CreationStillWanted(int creation, const std::string& madeTarget,
        const std::string& madeContext = std::string());
    void CreationFailed(const QString& step, const TDevToolsMessage& reply);
    void PageReady();

    void OnMessage(const TDevToolsMessage& message);
    void OnBrowserEvent(std::string_view method, const TDevToolsMessage& message);
    void OnPageEvent(std::string_view method, const TDevToolsMessage& message);
    void OnPipeClosed(bool oversized);
    void AnswerDialog(const TCefValue& params);
    void FileRequestPaused(const TCefValue& params);
    void TargetGone();
    void RaiseBeforeClose();
    void Detach();

    // The page in the Browser tab.
    void AttachView();
    void ResizeBrowserWindow(const QSize& size);
    void UpdateScreencast();
    void RestartScreencast();
    void ShowScreencastFrame(const TDevToolsMessage& message);

    TDevToolsTransportSource FTransportSource;
    QString FDefaultUrl;
    QPointer<TDevToolsTransport> FConn;
    int FListener = 0;
    QPointer<TCEFWindowParent> FParent;

    bool FPrivateContext = false;
    QSize FInitialViewport; // empty: the browser's own window size
    bool FHideScrollbars = false;

    int FCreation = 0; // counts CreateBrowser calls that started a creation
    std::string FContextId; // the page's own browser context, until it is disposed of
    bool FDisposing = false;
    std::string FTargetId;
    std::string FSessionId;
    bool FCreating = false;
    bool FInitialized = false;
    bool FClosing = false;
    bool FBeforeCloseRaised = false;
    int FDialogsOpened = 0; // since the last LoadURL

    TLoadTracker FLoads;
    TNetworkWatch FNetwork;
    TPageInput FInput;
    TPageClipboard FClipboard;
    // Input commands held back while the clipboard reads the selection.
    void SendInput(std::string_view method, const ICefDictionaryValue& params);
    std::function<void()> HoldInput();
    int FInputHolds = 0;
    std::vector<std::pair<std::string, ICefDictionaryValue>> FHeldInput;
    TFileAccess FFiles;

    int FWindowId = 0;
    QSize FWindowSize;
    // A navigation waits for the window's new size to be in place, so that
    // the page's first layout is at that size.
    void BoundsSettled();
    int FBoundsInFlight = 0;
    std::vector<std::function<void()>> FAfterBounds;
    bool FScreencasting = false;
    QSize FScreencastSize;
};
