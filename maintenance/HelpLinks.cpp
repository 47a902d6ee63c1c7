/*
 * Looks up the manual on disk and passes links and files to the desktop. Showing a file tries a
 * D-Bus call first and falls back to opening its folder through the same kind of callback that
 * links use. The reply comes in through Qt's event loop after the function has returned, so the
 * lambda holds its own copies of the folder and the callback.
 */
#include "HelpLinks.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

QString ManualFilePath(const QString& appDir)
{
    for (const char* place : { "lumacap.html", "../share/doc/lumacap/lumacap.html" }) {
        const QFileInfo file(appDir + QLatin1String(place));
        // The first place that holds a regular file wins. With appDir "/opt/x/bin/" the second
        // gives "/opt/x/share/doc/lumacap/lumacap.html", since the canonical path folds the ".."
        // away.
        if (file.isFile())
            return file.canonicalFilePath();
    }
    return {};
}

void ShellOpenUrl(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}

void ShowFileInFileManager(const QString& file)
{
    ShowFileInFileManager(file, ShellOpenUrl);
}

void ShowFileInFileManager(const QString& file, const std::function<void(const QUrl&)>& shellOpen)
{
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(file).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (shellOpen)
            shellOpen(folder);
        return;
    }
    QDBusMessage call
        = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList { QUrl::fromLocalFile(file).toString() } << QString();
    // The file manager may have to be started first: the window does not wait.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000));
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder, shellOpen] {
            // An error is a refusal, a missing service or no reply within the 10000 ms.
            if (watcher->isError() && shellOpen)
                shellOpen(folder);
            // The watcher has no parent and must free itself, but not at once: it is still
            // emitting this signal.
            watcher->deleteLater();
        });
}

void OpenInShell(const QString& target, const TShellOpen& shellOpen)
{
    if (target.isEmpty() || !shellOpen)
        return;
    shellOpen(QUrl(target));
}
