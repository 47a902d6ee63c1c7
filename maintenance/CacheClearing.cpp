#include "CacheClearing.h"

#include "Log.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

// Only these folders are caches; cookies and settings sit beside them.
const char* const kCacheFolders[] = {
    "cache",
    "GPUPersistentCache",
    "GrShaderCache",
    "ShaderCache",
    "Code Cache",
    "DawnCache",
    "GPUCache",
    "component_crx_cache",
    "extensions_crx_cache",
    "Default/Cache",
    "Default/Code Cache",
    "Default/GPUCache",
    "Default/DawnCache",
};

QString CacheRoot()
{
    return AppDir() + QStringLiteral("cef_userdata");
}

} // namespace

QString ClearCacheMarkerPath()
{
    return AppDir() + QStringLiteral("clear_cache.onstart");
}

int ClearCacheFolders(int& failed)
{
    failed = 0;
    int removed = 0;
    for (const char* folder : kCacheFolders) {
        const QString path = CacheRoot() + QLatin1Char('/') + QLatin1String(folder);
        const QFileInfo info(path);
        if (!info.isDir())
            continue;
        if (!info.isReadable() || !info.isExecutable()) {
            ++failed;
            continue;
        }
        // Symbolic links are deleted as links, never followed out of the cache.
        QDirIterator it(
            path, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (QFile::remove(file))
                ++removed;
            else
                ++failed;
        }
        QDir(path).removeRecursively();
    }
    return removed;
}

void ClearCacheAtStart()
{
    const QString marker = ClearCacheMarkerPath();
    if (!QFileInfo::exists(marker))
        return;
    int failed = 0;
    ClearCacheFolders(failed);
    if (failed == 0)
        QFile::remove(marker);
}
