#include "CacheClearing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

// Only these folders are caches; cookies and settings sit beside them.
const char* const kCacheFolders[] = {
    "cache",
    "GPUPersistentCache",
    "GrShaderCache",
    "ShaderCache",
    "Code Cache",
    "DawnCache",
    "DawnGraphiteCache",
    "DawnWebGPUCache",
    "GPUCache",
    "component_crx_cache",
    "extensions_crx_cache",
    "Default/Cache",
    "Default/Code Cache",
    "Default/GPUCache",
    "Default/DawnCache",
    "Default/DawnGraphiteCache",
    "Default/DawnWebGPUCache",
};

QString CacheRoot(const THome& home)
{
    return home.CacheDir + QStringLiteral("cef_userdata");
}

// A portable copy's cache is beside the program, as the text has always
// said; an installed one's is named in full.
QString CacheRootShown(const THome& home)
{
    return home.Kind == THomeKind::Portable ? QStringLiteral("cef_userdata") : CacheRoot(home);
}

// Every file under folder at any depth; false when some folder of the tree
// cannot be listed. A listing that skipped an unreadable sub-folder would
// report a clearing as complete while its files stay behind. Links are
// files here: they are deleted as links, never followed out of the cache.
bool ListFiles(const QString& folder, QStringList& files)
{
    const QFileInfo info(folder);
    if (!info.isReadable() || !info.isExecutable())
        return false;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            if (!ListFiles(entry.filePath(), files))
                return false;
        } else {
            files << entry.filePath();
        }
    }
    return true;
}

} // namespace

QString ClearCacheMarkerPath(const THome& home)
{
    return home.CacheDir + QStringLiteral("clear_cache.onstart");
}

int ClearCacheFolders(const THome& home, int& failed)
{
    failed = 0;
    int removed = 0;
    for (const char* folder : kCacheFolders) {
        const QString path = CacheRoot(home) + QLatin1Char('/') + QLatin1String(folder);
        const QFileInfo info(path);
        if (!info.isDir())
            continue;
        QStringList files;
        if (!ListFiles(path, files)) {
            ++failed;
            continue;
        }
        for (const QString& file : files) {
            if (QFile::remove(file))
                ++removed;
            else
                ++failed;
        }
        // Folders that still hold locked files stay.
        QDir(path).removeRecursively();
    }
    return removed;
}

void ClearCacheAtStart(const THome& home)
{
    const QString marker = ClearCacheMarkerPath(home);
    if (!QFileInfo::exists(marker))
        return;
    int failed = 0;
    ClearCacheFolders(home, failed);
    if (failed == 0)
        QFile::remove(marker);
}

void ClearCacheCommand(const THome& home, bool busy, const TClearCacheUi& ui)
{
    if (busy) {
        ui.ShowMessage(
            QStringLiteral("Please wait until the current capture finishes, or press Stop first."));
        return;
    }
    if (!ui.AskYesNo(QStringLiteral("Clear Cache"),
            QStringLiteral("This deletes the browser cache stored under\r\n") + CacheRootShown(home)
                + QStringLiteral(" (cookies and settings are kept).\r\n"
                                 "\r\n"
                                 "Continue?")))
        return;

    int failed = 0;
    const int removed = ClearCacheFolders(home, failed);
    if (failed == 0) {
        if (removed == 0)
            ui.ShowMessage(QStringLiteral("Nothing to clear - the cache is already empty."));
        else
            ui.ShowMessage(QStringLiteral("Cache cleared: ") + QString::number(removed)
                + QStringLiteral(" file(s) removed."));
        return;
    }
    // The running browser holds these files; the next start, before the
    // browser is up, finishes the job.
    QFile marker(ClearCacheMarkerPath(home));
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
        marker.write("1");
    ui.ShowMessage(QStringLiteral("Removed ") + QString::number(removed)
        + QStringLiteral(" file(s); ") + QString::number(failed)
        + QStringLiteral(" could not be deleted because the browser is using them.\r\n"
                         "The remaining files will be removed the next time Lumacap starts."));
}
