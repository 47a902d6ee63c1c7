// The page's load bookkeeping: protocol events in, the window's load and
// crash events out. It knows which frame is the main one, tells the
// browser's own error page from a page of ours, keeps each document's HTTP
// status, reports one failure once however many ways the browser tells of
// it, and one crash once from whichever source tells first.
//
// A main-frame load that ends without a document (net::ERR_ABORTED) is a
// load error when it was asked for by LoadURL (a download, a 204, a scheme
// the browser refuses, javascript:), and told at once. It is none, and only
// logged, when a newer navigation superseded it (ours or the page's), when
// StopLoad stopped it, or when the page itself started it: the page that
// asked stays as it was.
#pragma once

#include "Chromium.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

class TLoadTracker {
public:
    std::function<void(const TCefFrame& frame, int httpStatusCode)> OnLoadEnd;
    std::function<void(
        const TCefFrame& frame, int errorCode, const QString& errorText, const QString& failedUrl)>
        OnLoadError;
    std::function<void(int status, int errorCode, const QString& errorText)> OnCrash;
    // The main frame shows a new address: a committed document (not the
    // browser's error page) or a move within the document.
    std::function<void(const QString& url)> OnAddressChange;
    // The main frame committed a new document (not the browser's error
    // page): told before OnAddressChange, for every commit, ours too.
    std::function<void(const QString& url)> OnNewDocument;
    // Runs a step after the current message has been handled (the event loop
    // does it); without one the step runs at once.
    std::function<void(std::function<void()> step)> Later;

    // A new page target: its main frame carries the target's id until the
    // first navigation says otherwise.
    void Reset(const std::string& targetId);

    // One event of the page's own session.
    void OnPageEvent(std::string_view method, const TCefValue& params);
    // One event of the browser's session (crashes of targets).
    void OnBrowserEvent(std::string_view method, const TCefValue& params);
    // A Page.navigate is on its way; the serial it returns goes with its reply.
    int OnNavigateSent();
    // A Page.reload is on its way: a navigation of ours whose failure only
    // its network events tell.
    void OnReloadSent();
    // The reply to the Page.navigate of url sent as serial.
    void OnNavigateReply(int serial, const QString& url, const TCefValue& reply);
    // Page.stopLoading is on its way: the aborts it brings are no load errors.
    void OnStopSent();
    // The browser process has gone, and the renderer with it.
    void OnBrowserEnded();
    // The connection to the browser was broken on our side (why says how):
    // for the page, the same end as the browser's.
    void OnConnectionBroken(const QString& why);

private:
    // A main-frame navigation and who asked for it.
    struct TNavigation {
        int Serial = 0;
        bool Ours = false;
    };
    void ReportLoadError(bool isMain, const std::string& loaderId, const QString& errorText,
        const QString& url, TNavigation navigation, bool isDownload = false);
    void ReportCrash(int status, int errorCode, const QString& errorText);

    std::string FTargetId;
    bool FCrashReported = false;

    // The newest main-frame navigation asked for; a load of an older one
    // that ends without a document was superseded.
    TNavigation FNewest;
    int FStoppedAt = 0; // the newest navigation when StopLoad was sent
    std::set<int> FNavigatesPending; // serials of our Page.navigate calls without a reply yet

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
        TNavigation Navigation; // for the main frame's
    };
    std::map<std::string, TDocumentRequest> FDocumentRequests; // request id -> document load
    std::set<std::string> FReportedFailures; // loader ids whose failure was raised
};
