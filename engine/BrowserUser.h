// Who the browser child runs as when lumacap runs as root: a web page gets
// an unprivileged user with Chromium's sandbox on (a uid of its own for the
// run, or the system user named on purpose), while a file:// address, which
// root may have been asked to read on purpose, keeps root's rights.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

struct TBrowserUserFacts {
    bool Root = false; // lumacap runs as root
    QString Address; // what the browser is started for (empty: no page yet)
    bool NoSandboxAsked = false; // the user gave --no-sandbox
    QString User; // the system user a web page's browser runs as (empty: one of its own)
    bool UserFound = false; // the system knows the named user
    bool UserIsRoot = false; // and it has uid 0
};

struct TBrowserUserChoice {
    bool Unprivileged = false; // as Facts.User, sandbox on, a private profile
    QString Reason; // as root: why the browser keeps root's rights
};

TBrowserUserChoice ChooseBrowserUser(const TBrowserUserFacts& facts);

// The address names a local file (file:, in any case).
bool IsFileAddress(const QString& address);

// The environment of the browser run as user in its private folder, built
// from an allow-list: of ours only PATH, the locale (LANG, LANGUAGE, LC_*),
// TZ and the display (DISPLAY, WAYLAND_DISPLAY); that folder as its home,
// its temporary folder and its XDG folders; nothing else of root's.
std::vector<std::string> BrowserUserEnvironment(
    const QStringList& ours, const std::string& folder, const QString& user);
