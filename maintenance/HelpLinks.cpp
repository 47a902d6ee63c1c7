#include "HelpLinks.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

QString HomePageUrl()
{
    return QStringLiteral("https://lumacap.example.com/");
}

QString ManualPageUrl()
{
    return HomePageUrl() + QStringLiteral("support.html");
}

QString ManualFilePath(const QString& appDir)
{
    for (const char* place : { "lumacap.html", "../share/doc/lumacap/lumacap.html" }) {
        const QFileInfo file(appDir + QLatin1String(place));
        if (file.isFile())
            return file.canonicalFilePath();
    }
    return {};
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
