#include "FileAccess.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

// The local path of a file:// address ("" for one on another host, or none).
QString LocalPath(const QString& url)
{
    const QUrl u(url);
    if (!u.isValid() || u.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return QString();
    const QString host = u.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return QString();
    return QDir::cleanPath(u.path(QUrl::FullyDecoded));
}

// path as the file system resolves it: the longest part of it that exists,
// links followed, with the rest (which does not exist yet) behind it.
QString Resolved(const QString& path)
{
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')))
        return QString();
    QString head = path;
    QString tail;
    while (true) {
        const QString real = QFileInfo(head).canonicalFilePath();
        if (!real.isEmpty())
            return QDir::cleanPath(real + tail);
        const qsizetype slash = head.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return QDir::cleanPath(path);
        tail.prepend(head.mid(slash));
        head.truncate(slash);
    }
}

bool IsUnder(const QString& path, const QString& folder)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    if (folder == QLatin1String("/"))
        return true;
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

void TFileAccess::SetPage(const QString& url)
{
    FPageFolder.clear();
    const QString path = LocalPath(url);
    if (path.isEmpty())
        return;
    // An address of a folder (a listing) is its own folder.
    const bool folder = QUrl(url).path().endsWith(QLatin1Char('/')) || QFileInfo(path).isDir();
    FPageFolder = Resolved(folder ? path : QFileInfo(path).path());
}

void TFileAccess::SetExtraFolders(const QStringList& folders)
{
    FExtraFolders.clear();
    for (const QString& f : folders) {
        const QString resolved = Resolved(QDir::cleanPath(QDir::current().absoluteFilePath(f)));
        if (!resolved.isEmpty())
            FExtraFolders << resolved;
    }
}

bool TFileAccess::Allows(const QString& url, QString* path) const
{
    const QString resolved = Resolved(LocalPath(url));
    if (path)
        *path = resolved;
    if (resolved.isEmpty())
        return false;
    for (const QString& folder : Folders()) {
        if (IsUnder(resolved, folder))
            return true;
    }
    return false;
}

QStringList TFileAccess::Folders() const
{
    QStringList all;
    if (!FPageFolder.isEmpty())
        all << FPageFolder;
    return all + FExtraFolders;
}
