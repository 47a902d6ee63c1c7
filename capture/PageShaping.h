// The page as the user wants it captured: elements hidden or taken out, one
// element alone, a condition waited for, a script and a stylesheet of the
// user's, cookies, request headers, the user agent, the address's basic-auth
// login, the colour scheme and animations at rest. The record, the reading
// of its command-line options (every bad value refused in one line before
// the browser starts) and a secret-free account of it for the log.
#pragma once

#include "CookiesTxt.h"

#include <QList>
#include <QString>
#include <QStringList>

enum class TColorScheme { None, Dark, Light };

struct THttpHeader {
    QString Name;
    QString Value;
};

// The page-load budget of an automated run when no --timeout is given.
constexpr int DefaultPageTimeoutSeconds = 30;
constexpr int MostPageTimeoutSeconds = 3600;

struct TPageShaping {
    QStringList HideSelectors; // --hide: invisible, their room kept
    QStringList RemoveSelectors; // --remove: out of the layout
    QString ElementSelector; // --selector: the image is this element's box
    QString WaitForSelector; // --wait-for SELECTOR: a visible element matches
    QString WaitForExpression; // --wait-for js:EXPRESSION, without "js:": it is true
    QString ScriptName; // --script FILE: the file's name, for messages
    QString ScriptText; // and its text
    QString StyleName; // --style FILE
    QString StyleText;
    QList<TShapingCookie> Cookies; // --cookies FILE and --cookie NAME=VALUE, in order
    QList<THttpHeader> Headers; // --header, one entry per name (repeats joined with ", ")
    QString UserAgent; // --user-agent; empty: the browser's own
    QString AuthUser; // from user:password@ in the address
    QString AuthPassword;
    TColorScheme ColorScheme = TColorScheme::None; // --color-scheme
    bool NoAnimations = false; // --no-animations
    int TimeoutSeconds = DefaultPageTimeoutSeconds; // --timeout
    bool OutToStdout = false; // --out -: the PNG on standard output
};

// The options read here: --hide, --remove, --selector, --wait-for, --script,
// --style, --cookies, --cookie, --header, --user-agent, --color-scheme,
// --timeout (each with a value) and --no-animations.
bool IsPageShapingOption(const QString& name);
bool PageShapingOptionTakesValue(const QString& name);
// Reads one option into shaping (value is ignored for a switch). On false,
// error is the one line for the user, naming the option and what is wrong,
// and never holding a cookie's or a header's value.
bool ParsePageShapingOption(
    const QString& name, const QString& value, TPageShaping& shaping, QString& error);

// The user and password of "scheme://user:password@host/...", decoded;
// false when the address has none.
bool ReadAddressCredentials(const QString& url, QString& user, QString& password);
// The address without its user and password.
QString AddressWithoutCredentials(const QString& url);
// Puts the address's login into shaping (or clears it when there is none).
void TakeAddressCredentials(TPageShaping& shaping, const QString& url);
// The host of an address, in lower case, IPv6 in brackets; empty when none.
QString AddressHost(const QString& url);

// The arguments with the values of --cookie, --header and --user-agent
// masked ("SID=***", "Authorization: ***"), for the log.
QStringList MaskShapingArguments(const QStringList& args);
// What is set, for the log and the status bar, without a secret in it:
// "hide 2, selector '#main', cookies 3, header X-Token, dark, no animations".
// Empty when nothing is set.
QString ShapingSummary(const TPageShaping& shaping);
