// Which local files a file:// page may read: those under its own folder (the
// page's folder and below) and under the folders given on purpose. Requests
// for any other file are refused, as a web server refuses what lies outside
// its root. Paths are compared as the file system resolves them, links
// followed, so that neither "..", nor a link, nor an encoded name leads out.
#pragma once

#include <QString>
#include <QStringList>

class TFileAccess {
public:
    // The address a load was asked for: a file:// address makes its folder
    // the page's; any other leaves the page none.
    void SetPage(const QString& url);
    // Folders every page may read besides its own (--allow-file-access).
    void SetExtraFolders(const QStringList& folders);

    // True when the file:// address url may be read; path gets the file it
    // names as resolved (empty for an address that names no local file).
    bool Allows(const QString& url, QString* path = nullptr) const;
    // The folders that may be read, resolved: the page's first.
    QStringList Folders() const;

private:
    QString FPageFolder;
    QStringList FExtraFolders;
};
