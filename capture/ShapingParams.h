// The DevTools parameters that shape a page before and after its load, and
// the readers of their answers. Parameters that hold a list (cookies, media
// features, request patterns, header entries) come as JSON text for the
// transport; the others as ICefDictionaryValue, as every other call's.
//
// Request headers and the address's login go to the address's own host
// only: the page's requests to that host are paused (Fetch.enable) and let
// go with the headers added (Fetch.continueRequest), and its login answers
// that host's challenges alone (Fetch.continueWithAuth). A page's other
// hosts (scripts, fonts, trackers) never see them.
#pragma once

#include "CefValue.h"
#include "PageShaping.h"

#include <QSet>
#include <QString>
#include <string>

// Network.setCookies. A cookie without a domain is the address's host's own;
// it is left out when the address has no host (file:, data:).
std::string SetCookiesParamsJson(const QList<TShapingCookie>& cookies, const QString& address);
// One entry of it.
ICefDictionaryValue CookieParam(const TShapingCookie& cookie, const QString& address);

// Emulation.setUserAgentOverride.
ICefDictionaryValue UserAgentParams(const QString& userAgent);
// Emulation.setEmulatedMedia: prefers-color-scheme as asked, and with
// NoAnimations prefers-reduced-motion: reduce (pages that honour it stop
// their own script-driven motion). Empty features reset both.
std::string EmulatedMediaParamsJson(const TPageShaping& shaping);
bool NeedsEmulatedMedia(const TPageShaping& shaping);

// Page.addScriptToEvaluateOnNewDocument.
ICefDictionaryValue NewDocumentScriptParams(const QString& source);

// Runtime.evaluate of the user's script: its own text (statements, not an
// expression), named after its file in stack traces, a promise it ends with
// awaited, run as if the user had clicked (some pages' buttons want it).
ICefDictionaryValue UserScriptParams(const QString& text, const QString& fileName);
// A page's text as one line fit for a terminal and the log: control and
// format characters (escape sequences, line breaks, bidi overrides) become
// blanks, and more than most characters are cut with "...".
QString PageTextLine(const QString& text, int most = 300);
// The thrown value of a Runtime.evaluate answer in one line,
// "TypeError: x is undefined (line 3)"; empty when nothing was thrown.
QString ReadExceptionText(const ICefValue& result);
// True when the script ran to its end; otherwise reason, ready for the
// user: "--script login.js: Error: no form (line 12)".
bool ReadUserScriptOutcome(
    bool success, const ICefValue& result, const QString& fileName, QString& reason);

// True when the page's requests to its host must pass the request gate
// (Fetch): there are headers to add or a login to answer with.
bool NeedsRequestGate(const TPageShaping& shaping);
// Fetch.enable: the address's host at any port, over https (and http too
// when the address is http); auth requests handled when there is a login.
std::string FetchEnableParamsJson(const TPageShaping& shaping, const QString& address);
// True when a request to url may carry the headers and the login.
bool IsAddressOwnRequest(const QString& url, const QString& address);
// Fetch.continueRequest for a Fetch.requestPaused event: the request's
// headers with ours put over them when it goes to the address's host, the
// request unchanged otherwise.
std::string ContinueRequestParamsJson(
    const ICefValue& pausedEvent, const TPageShaping& shaping, const QString& address);

// Fetch.continueWithAuth for Fetch.authRequired events: the address's login
// for its own host's server, once per request (a refused login gives the
// server's own 401 page, not a loop); the browser's own way for a proxy;
// cancelled for anyone else.
class TAuthAnswers {
public:
    ICefDictionaryValue Answer(
        const ICefValue& authEvent, const TPageShaping& shaping, const QString& address);
    void Reset() { FAnswered.clear(); }

private:
    QSet<QString> FAnswered; // request ids already given the login
};
