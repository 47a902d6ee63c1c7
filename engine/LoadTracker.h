// The page's load bookkeeping: protocol events in, the window's load and
// crash events out. It knows which frame is the main one, tells the
// browser's own error page from a page of ours, keeps each document's HTTP
// status, reports one failure once however many ways the browser tells of
// it, and one crash once from whichever source tells first.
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
    // The reply to a Page.navigate of url.
    void OnNavigateReply(const QString& url, const TCefValue& reply);
    // The browser process has gone, and the renderer with it.
    void OnBrowserEnded();

private:
    void ReportLoadError(
        bool isMain, const std::string& loaderId, const QString& errorText, const QString& url);
    void ReportCrash(int status, int errorCode, const QString& errorText);

    std::string FTargetId;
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
};
