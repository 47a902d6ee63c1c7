#include "SkipExisting.h"

#include <QFileInfo>

bool SkipPage(bool skipExisting, const TExistingOutput& output)
{
    return skipExisting && output.Exists && output.RegularFile && output.Size > 0;
}

TExistingOutput LookAtOutput(const QString& path)
{
    const QFileInfo info(path);
    TExistingOutput out;
    out.Exists = info.exists();
    out.RegularFile = info.isFile();
    out.Size = out.RegularFile ? info.size() : 0;
    return out;
}
