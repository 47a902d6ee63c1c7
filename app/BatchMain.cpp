// The automated run of many pages: the plan made before the browser starts,
// then the pages on a few browsers, each ending in its OK line, its NOTE lines
// and its line of the report.
#include "BatchMain.h"

#include "BatchPlan.h"
#include "BatchRun.h"
#include "CefApplication.h"
#include "DevToolsChromium.h"
#include "Gallery.h"
#include "Homes.h"
#include "Log.h"
#include "Progress.h"
#include "Report.h"
#include "SkipExisting.h"
#include "UrlMask.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <map>

namespace {

// The NOTE lines of one page name it: "NOTE: <address>: ..." on the first
// line of each note.
QString NamedNotes(const QString& url, const QString& noteLines)
{
    // A line without the "NOTE: " start continues the note above it and passes through unchanged.
    // For the others, mid(6) drops those six characters and the masked address goes in between, so
    // "NOTE: cut short" becomes "NOTE: <address>: cut short". SkipEmptyParts drops the empty piece
    // that a closing line feed leaves.
    QString out;
    for (const QString& line : noteLines.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("NOTE: ")))
            out += QStringLiteral("NOTE: ") + MaskUrlPasswords(url) + QStringLiteral(": ")
                + line.mid(6) + QLatin1Char('\n');
        else
            out += line + QLatin1Char('\n');
    }
    return out;
}

// The short notes of a page, one text each, for the report.
QStringList NoteTexts(const QString& noteLines)
{
    // Continuation lines are joined to the note they belong to: "NOTE: a" followed by "  b" gives
    // the single text "a b". One that comes before the first note has nothing to join and is
    // dropped.
    QStringList notes;
    for (const QString& line : noteLines.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("NOTE: ")))
            notes << line.mid(6);
        else if (!notes.isEmpty())
            notes.last() += QLatin1Char(' ') + line.trimmed();
    }
    return notes;
}

} // namespace

// Folders are made only once the plan stands, so a refused list never reaches MakeOutputFolders.
// Both steps put their reason in the same error text.
bool PrepareBatch(const TBatchOptions& batch, TBatchPlan& plan, QString& error)
{
    if (!BuildBatchPlan(batch, CurrentHome().ShotsDir, JobIndexFromEnvironment(), plan, error))
        return false;
    return MakeOutputFolders(plan, error);
}

// Pages whose file exists are recorded at once, and the rest go to TBatchRun, whose signals drive
// the output, the counters and the report while exec() runs. The lambdas hold this function's
// locals by reference, so none of them may be called after it returns.
int RunBatchPages(const TShotOptions& options, const TBatchOptions& batch, const TBatchPlan& plan,
    const TBatchMainServices& world, std::function<void()>& closeHook)
{
    TReportWriter report;
    QString reason;
    // The report is opened before any page is taken, so a path that cannot be written ends the run
    // before it costs a capture.
    if (!batch.ReportPath.isEmpty() && !report.Open(batch.ReportPath, reason)) {
        world.WriteStderr(QStringLiteral("lumacap: the report cannot be written: ") + reason);
        return ecBadArguments;
    }
    const bool progressShown = StderrShowsProgress();
    QElapsedTimer clock;
    clock.start();
    TProgress progress;
    progress.Total = static_cast<int>(plan.Pages.size());
    std::map<int, TReportRecord> records; // by place in the list, for the gallery
    // The record is kept first, whether or not a report was asked for, because the gallery is
    // built from these. A report line that fails goes to the log and leaves the exit code alone.
    const auto writeRecord = [&](int listIndex, const TReportRecord& record) {
        records[listIndex] = record;
        QString why;
        if (report.IsOpen() && !report.Write(record, why))
            StartupLog(QStringLiteral("[3] batch: the report line could not be written: ") + why);
    };
    const auto showProgress = [&] {
        if (!progressShown)
            return;
        progress.ElapsedMs = clock.elapsed();
        world.WriteStderrRaw(ProgressLine(progress));
    };
    // The progress line shares the terminal with the other output, so it is wiped first and drawn
    // again last. Text for standard output brings its own line feed, while WriteStderr adds one.
    const auto say = [&](const QString& out, const QString& err) {
        if (progressShown)
            world.WriteStderrRaw(ClearProgressLine());
        if (!out.isEmpty())
            world.WriteStdout(out);
        if (!err.isEmpty())
            world.WriteStderr(err);
        showProgress();
    };

    // Pages whose file is there already are not taken again.
    std::vector<TBatchItem> items;
    std::vector<int> order;
    std::map<int, int> planOf; // item index -> page of the plan
    // Items are numbered anew without the skipped pages. With a plan order of 2, 0, 1 and page 0
    // skipped, items holds pages 2 and 1, order is 0, 1, and planOf maps 0 to 2 and 1 to 1.
    for (const int at : plan.Order) {
        const TPlannedPage& page = plan.Pages[static_cast<size_t>(at)];
        if (SkipPage(batch.SkipExisting, LookAtOutput(page.OutPath))) {
            writeRecord(page.ListIndex, SkippedRecord(page));
            // A skipped page counts as done too, because Total covers the whole plan and Done
            // could not reach it otherwise.
            ++progress.Done;
            ++progress.Skipped;
            continue;
        }
        // The size before push_back is the index the new item will get, so these two lines must
        // stay ahead of it.
        planOf[static_cast<int>(items.size())] = at;
        order.push_back(static_cast<int>(items.size()));
        items.push_back({ page.Url, page.OutPath, static_cast<int>(items.size()) });
    }
    if (progress.Skipped > 0)
        StartupLog(
            QStringLiteral("[3] batch: %1 pages skipped, their files exist").arg(progress.Skipped));

    TBatchServices services;
    services.Session = world.Session;
    services.Browsers = world.Browsers;
    services.CreateChromium = world.CreateChromium;
    services.BrowserAlive = world.BrowserAlive;
    services.StartBrowser = world.StartBrowser;
    services.BrowserPid = world.BrowserPid;
    TBatchRun run(options, items, order, plan.Jobs, services);
    int failed = 0;
    // Connected before Start(), so that no page can end unheard. Item.Index leads through planOf
    // back to the planned page, and from there to its place in the list.
    QObject::connect(&run, &TBatchRun::PageDone,
        [&](const TBatchItem& item, const TPageOutcome& outcome, int attempts) {
            const TPlannedPage& page = plan.Pages[static_cast<size_t>(planOf[item.Index])];
            TReportRecord record;
            record.Address = item.Url;
            record.FinalAddress = outcome.FinalUrl;
            record.OutputPath = item.OutPath;
            record.Attempts = attempts;
            record.Milliseconds = outcome.ElapsedMs;
            record.ExitCode = outcome.ExitCode;
            if (outcome.HttpStatus > 0)
                record.HttpStatus = outcome.HttpStatus;
            // The counters move before say(), which redraws the progress line from them.
            ++progress.Done;
            if (outcome.ExitCode == ecSuccess) {
                record.Status = TPageStatus::Captured;
                record.Width = outcome.Result.Width;
                record.Height = outcome.Result.Height;
                record.Notes = NoteTexts(outcome.Result.NoteLines);
                // The notes and the OK line leave in one write, so the progress line cannot be
                // drawn between them.
                say(NamedNotes(item.Url, outcome.Result.NoteLines) + QStringLiteral("OK ")
                        + outcome.Result.SavedPath + QLatin1Char('\n'),
                    QString());
            } else {
                ++failed;
                ++progress.Failed;
                record.Status = TPageStatus::Failed;
                record.Error = outcome.Reason;
                say(QString(),
                    QStringLiteral("lumacap: ") + MaskUrlPasswords(item.Url) + QStringLiteral(": ")
                        + outcome.Reason);
            }
            writeRecord(page.ListIndex, record);
        });
    QObject::connect(&run, &TBatchRun::Finished, [] { QCoreApplication::quit(); });
    // The rate and the time left move on between the pages' ends too.
    QTimer tick;
    tick.setInterval(1000);
    QObject::connect(&tick, &QTimer::timeout, showProgress);
    if (progressShown)
        tick.start();
    // The hook points at the local run, and the signal notifier in RunAutomated may call it at any
    // turn of the loop.
    closeHook = [&run] { run.Close(); };
    showProgress();
    run.Start();
    QCoreApplication::exec();
    // Emptied before run goes out of scope. RunAutomated's notifier tests the hook before calling
    // it, so a later signal finds nothing to call here.
    closeHook = nullptr;
    if (progressShown)
        world.WriteStderrRaw(ClearProgressLine());
    report.Close();

    // Skipped and failed pages are in records as well. The map is sorted by list index, so the
    // gallery follows the list and not the order in which pages ended.
    if (batch.Gallery) {
        std::vector<TReportRecord> all;
        for (const auto& [index, record] : records) {
            (void)index;
            all.push_back(record);
        }
        QString why;
        if (!WriteGallery(plan.OutDir, all, why))
            world.WriteStderr(QStringLiteral("lumacap: the gallery could not be written: ") + why);
    }
    // Skipped pages are no failures, so a run that skips some and captures the rest gives
    // ecSuccess. For a run ended by a signal, RunAutomated replaces this value with 128 plus the
    // signal number, 143 for SIGTERM.
    return failed > 0 ? ecSomeFailed : ecSuccess;
}
