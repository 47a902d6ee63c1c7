#include "HelpLinks.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

QString ManualFilePath(const QString& appDir)
{
    for (const char* place : { "lumacap.html", "../share/doc/lumacap/lumacap.html" }) {
        const QFileInfo file(appDir + QLatin1String(place));
        if (file.isFile())
            return file.canonicalFilePath();
    }
    return {};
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
