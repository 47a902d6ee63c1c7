/*
 * Settles what must be known before pages start: which of them this shard takes, their files, the
 * start order and the number at once. BuildBatchPlan resolves the shard, collects the pages, names
 * their files, and learns heights from earlier images and the report. MakeOutputFolders then works
 * from the finished plan, and SkippedRecord from one of its pages.
 */
#include "BatchPlan.h"

#include "Jobs.h"
#include "OutputNames.h"
#include "Schedule.h"
#include "Thumbnail.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QtGlobal>
#include <algorithm>

namespace {

// Makes "out/a.png" and "./out/a.png" one key, so a report's path matches however it was written.
// Links are not resolved.
QString FileKey(const QString& path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

} // namespace

QString JobIndexFromEnvironment()
{
    if (!qEnvironmentVariableIsSet("JOB_COMPLETION_INDEX"))
        return QString();
    const QString text = qEnvironmentVariable("JOB_COMPLETION_INDEX");
    // An empty value must not become null, which ResolveShardIndex reports as "not set".
    return text.isNull() ? QStringLiteral("") : text;
}

bool BuildBatchPlan(const TBatchOptions& options, const QString& defaultOutDir,
    const QString& jobIndex, TBatchPlan& plan, QString& error)
{
    // Filled apart from plan, which therefore stays untouched when false is returned.
    TBatchPlan made;
    made.OutDir = options.OutDir.isEmpty() ? defaultOutDir : options.OutDir;
    made.ShardCount = options.Shard.Set ? options.Shard.Count : 1;
    if (!ResolveShardIndex(options.Shard, jobIndex, made.ShardIndex, error))
        return false;

    std::vector<TBatchPage> pages;
    if (!CollectPages(options.Urls, options.ListPath, pages, error))
        return false;
    const QString source = options.ListPath == QStringLiteral("-")
        ? QStringLiteral("standard input")
        : Printable(options.ListPath);
    // Paths are planned for the whole list before the shard picks its pages, so a clash is found
    // even between lines of different shards.
    QStringList paths;
    if (!PlanOutputPaths(pages, made.OutDir, source, paths, error))
        return false;
    made.ListSize = static_cast<int>(pages.size());

    // When the report has several records of one file, the last one stays.
    QHash<QString, TReportRecord> previous;
    if (!options.ReportPath.isEmpty())
        for (TReportRecord& r : ReadReport(options.ReportPath))
            if (!r.OutputPath.isEmpty())
                previous.insert(FileKey(r.OutputPath), std::move(r));

    for (int i = 0; i < made.ListSize; ++i) {
        if (!InShard(i, made.ShardIndex, made.ShardCount))
            continue;
        TPlannedPage page;
        page.ListIndex = i;
        page.Line = pages[i].Line;
        page.Url = pages[i].Url;
        page.OutPath = paths[i];
        const auto before = previous.constFind(FileKey(page.OutPath));
        if (before != previous.constEnd())
            page.Previous = *before;
        int w = 0, h = 0;
        if (ReadPngFileSize(page.OutPath, w, h) && h > 0)
            page.KnownHeight = h;
        else if (page.Previous && page.Previous->Height > 0)
            page.KnownHeight = page.Previous->Height;
        made.Pages.push_back(std::move(page));
    }

    // heights runs parallel to made.Pages, and Order refers to places in it, so Pages must not be
    // reordered afterwards.
    std::vector<std::optional<int>> heights;
    for (const TPlannedPage& page : made.Pages)
        heights.push_back(page.KnownHeight);
    made.Order = StartOrder(heights);
    const int jobs = options.Jobs > 0 ? options.Jobs : DefaultJobsHere();
    // 8 jobs for 3 pages become 3; a shard without pages still gets 1, not 0.
    made.Jobs = std::max(1, std::min(jobs, static_cast<int>(made.Pages.size())));
    plan = std::move(made);
    return true;
}

bool MakeOutputFolders(const TBatchPlan& plan, QString& error)
{
    QStringList folders { plan.OutDir };
    for (const TPlannedPage& page : plan.Pages)
        folders << QFileInfo(page.OutPath).path();
    folders.removeDuplicates();
    for (const QString& folder : folders) {
        if (folder.isEmpty() || QFileInfo(folder).isDir())
            continue;
        if (!QDir().mkpath(folder)) {
            error = Printable(folder) + QStringLiteral(": the folder cannot be made");
            return false;
        }
    }
    return true;
}

TReportRecord SkippedRecord(const TPlannedPage& page)
{
    // Starting from the earlier record keeps its notes, and also its size when the file's header
    // cannot be read.
    TReportRecord r;
    if (page.Previous)
        r = *page.Previous;
    r.Address = page.Url;
    r.OutputPath = page.OutPath;
    r.Status = TPageStatus::Skipped;
    r.ExitCode = 0;
    r.Error.clear();
    r.Attempts = 0;
    r.Milliseconds = 0;
    int w = 0, h = 0;
    if (ReadPngFileSize(page.OutPath, w, h)) {
        r.Width = w;
        r.Height = h;
    }
    return r;
}
