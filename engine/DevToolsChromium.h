// The real TChromium: one page target of the browser started by GlobalCEFApp,
// driven over the DevTools pipe.
#pragma once

#include "Chromium.h"

#include <QElapsedTimer>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <map>
#include <set>
#include <string>
#include <string_view>

class QInputMethodEvent;
class QKeyEvent;
class QMouseEvent;
class QWheelEvent;
class TDevToolsConnection;
struct TDevToolsMessage;

class TDevToolsChromium : public TChromium {
    Q_OBJECT
public:
    explicit TDevToolsChromium(QObject* owner = nullptr);
    ~TDevToolsChromium() override;

    bool CreateBrowser(TCEFWindowParent* parent) override;
    void SetDefaultUrl(const QString& url) override { FDefaultUrl = url; }
    QString DefaultUrl() const override { return FDefaultUrl; }
    void LoadURL(const QString& url) override;
    void StopLoad() override;
    void Reload() override;
    void CloseBrowser(bool forceClose) override;
    void ExecuteDevToolsMethod(
        int messageId, const QString& method, const ICefDictionaryValue& params) override;
    bool Initialized() const override { return FInitialized; }
    bool HasBrowser() const override { return FInitialized; }
    void NotifyMoveOrResizeStarted() override;
    bool GlobalContextInitialized() const override;

    // The page's DevTools session and target (for tests and diagnostics).
    const std::string& SessionId() const { return FSessionId; }
    const std::string& TargetId() const { return FTargetId; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using TReply = std::function<void(const TDevToolsMessage&)>;
    void SendToPage(
        std::string_view method, const ICefDictionaryValue& params, TReply onReply = {});
    void SendToBrowser(
        std::string_view method, const ICefDictionaryValue& params, TReply onReply = {});
    void CreationFailed(const QString& step, const TDevToolsMessage& reply);
    void PageReady();

    void OnMessage(const TDevToolsMessage& message);
    void OnBrowserEvent(std::string_view method, const TDevToolsMessage& message);
    void OnPageEvent(std::string_view method, const TDevToolsMessage& message);
    void OnPipeClosed();
    void ReportCrash(int status, int errorCode, const QString& errorText);
    void ReportLoadError(
        bool isMain, const std::string& loaderId, const QString& errorText, const QString& url);
    void RaiseBeforeClose();
    void Detach();

    void ResizeBrowserWindow(const QSize& size);
    void UpdateScreencast();

    // The user's input in the Browser tab, passed on to the page; true when
    // the event was the page's.
    bool ForwardInput(QEvent* event);
    bool ForwardMouse(QMouseEvent* event);
    bool ForwardWheel(QWheelEvent* event);
    bool ForwardKey(QKeyEvent* event);
    bool ForwardInputMethod(QInputMethodEvent* event);

    QString FDefaultUrl;
    QPointer<TDevToolsConnection> FConn;
    int FListener = 0;
    QPointer<TCEFWindowParent> FParent;

    std::string FTargetId;
    std::string FSessionId;
    bool FCreating = false;
    bool FInitialized = false;
    bool FClosing = false;
    bool FBeforeCloseRaised = false;
    bool FCrashReported = false;

    // The main frame as the last committed navigation left it.
    std::string FMainFrameId;
    std::string FMainLoaderId;
    QString FMainFrameUrl;
    bool FMainIsErrorPage = false;
    struct TFrame {
        QString Url;
        std::string LoaderId;
    };
    std::map<std::string, TFrame> FSubFrames; // frame id -> its last navigation
    std::map<std::string, int> FDocumentStatus; // loader id -> HTTP status of its document
    struct TDocumentRequest {
        std::string FrameId;
        QString Url;
    };
    std::map<std::string, TDocumentRequest> FDocumentRequests; // request id -> document load
    std::set<std::string> FReportedFailures; // loader ids whose failure was raised

    int FWindowId = 0;
    QSize FWindowSize;
    bool FScreencasting = false;
    QSize FScreencastSize;

    // Click counting across presses (double and triple clicks).
    Qt::MouseButton FClickButton = Qt::NoButton;
    int FClickCount = 0;
    QPointF FClickPos;
    QElapsedTimer FClickTime;
    bool FPressOpen = false; // a press went out and its release has not
};
