// The product's web pages and support address, and opening them.
#pragma once

#include <QString>
#include <functional>

class QUrl;

QString HomePageUrl(); // ends in '/'
QString ManualPageUrl(); // the home page's support.html
QString SupportMailUrl(); // a "mailto:" address

// Hands a URL to the desktop's default handler; a failure is silent.
void ShellOpenUrl(const QUrl& url);
using TShellOpen = std::function<void(const QUrl& url)>;
// Opens a web address or "mailto:" address in the user's own programs;
// an empty target does nothing.
void OpenInShell(const QString& target, const TShellOpen& shellOpen = ShellOpenUrl);
