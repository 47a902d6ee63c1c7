#include "HelpLinks.h"

#include <QDesktopServices>
#include <QUrl>

QString HomePageUrl()
{
    return QStringLiteral("https://lumacap.example.com/");
}

QString ManualPageUrl()
{
    return HomePageUrl() + QStringLiteral("support.html");
}

QString SupportMailUrl()
{
    return QStringLiteral("mailto:support@lumacap.example.com");
}

void ShellOpenUrl(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}

void OpenInShell(const QString& target, const TShellOpen& shellOpen)
{
    if (target.isEmpty() || !shellOpen)
        return;
    shellOpen(QUrl(target));
}
