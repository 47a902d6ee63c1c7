#include "BatchRun.h"

#include "Chromium.h"
#include "UrlMask.h"

#include <QTimer>
#include <algorithm>

TBatchRun::TBatchRun(const TShotOptions& options, std::vector<TBatchItem> items,
    std::vector<int> order, int jobs, TBatchServices services, QObject* parent)
    : QObject(parent)
    , FOptions(options)
    , FItems(std::move(items))
    , FServices(std::move(services))
    , FJobs(std::max(1, jobs))
    , FQueue(std::move(order))
{
    setObjectName(QStringLiteral("batchRun"));
    FTotal = static_cast<int>(FItems.size());
    FCloseBound = new QTimer(this);
    FCloseBound->setObjectName(QStringLiteral("tmrBatchClose"));
    FCloseBound->setSingleShot(true);
    FCloseBound->setInterval(CloseBoundMs);
    connect(FCloseBound, &QTimer::timeout, this, [this] {
        FormLog(QStringLiteral("Batch: %1 pages still closing after %2 ms, ending the run")
                    .arg(FRunning.size())
                    .arg(CloseBoundMs));
        FRunning.clear();
        CheckFinished();
    });
}

TBatchRun::~TBatchRun() = default;

void TBatchRun::FormLog(const QString& text) const
{
    if (FServices.Session.Log)
        FServices.Session.Log(text);
}

void TBatchRun::Start()
{
    FormLog(QStringLiteral("Batch: %1 pages, %2 at once").arg(FTotal).arg(FJobs));
    StartMore();
    CheckFinished();
}

void TBatchRun::StartMore()
{
    while (!FStopping && !FBrowserDown && static_cast<int>(FRunning.size()) < FJobs) {
        const std::optional<int> next = FQueue.Next();
        if (!next)
            return;
        StartPage(*next);
    }
}

void TBatchRun::StartPage(int index)
{
    const TBatchItem& item = FItems[static_cast<size_t>(index)];
    TShotOptions options = FOptions;
    options.Url = item.Url;
    options.OutPath = item.OutPath;
    TPageRunServices services;
    services.Session = FServices.Session;
    services.CreateChromium = FServices.CreateChromium;
    services.PrivateContext = true;
    auto* run = new TPageRun(options, std::move(services), this);
    FRunning.emplace_back(index, run);
    connect(run, &TPageRun::Ended, this,
        [this, index, run](const TPageOutcome& outcome) { PageEnded(index, run, outcome); });
    FormLog(QStringLiteral("Batch: page %1 [%2] starts (attempt %3)")
                .arg(index + 1)
                .arg(MaskUrlPasswords(item.Url))
                .arg(FQueue.Attempts(index)));
    run->Start();
}

void TBatchRun::PageEnded(int index, TPageRun* run, const TPageOutcome& outcome)
{
    FRunning.erase(std::remove_if(FRunning.begin(), FRunning.end(),
                       [run](const auto& slot) { return slot.second == run; }),
        FRunning.end());
    // The page's own end, or the browser's: a renderer that crashed leaves
    // the browser running, a browser that ended takes every page with it.
    TPageEnd end = outcome.ExitCode == ecSuccess ? TPageEnd::Captured : TPageEnd::Failed;
    if (end == TPageEnd::Failed && FServices.BrowserAlive && !FServices.BrowserAlive()) {
        end = TPageEnd::BrowserEnded;
        if (!FBrowserDown)
            FormLog(QStringLiteral("Batch: the browser ended under page %1").arg(index + 1));
        FBrowserDown = true;
    }
    ClosePage(run);
    if (!FStopping && FQueue.Ended(index, end)) {
        FormLog(QStringLiteral("Batch: page %1 is taken again once the browser runs again")
                    .arg(index + 1));
    } else {
        Report(index, outcome);
    }
    if (FBrowserDown && FRunning.empty())
        RestartAfterBrowserEnded();
    StartMore();
    CheckFinished();
}

void TBatchRun::Report(int index, const TPageOutcome& outcome)
{
    ++FDone;
    if (outcome.ExitCode != ecSuccess)
        ++FFailed;
    emit PageDone(FItems[static_cast<size_t>(index)], outcome, FQueue.Attempts(index));
}

void TBatchRun::ClosePage(TPageRun* run)
{
    // The page's target (and with it its own context) goes; the run follows
    // once the browser has closed it, or at once when nothing is left to close.
    TChromium* page = run->Page();
    if (!page || !page->Initialized()) {
        run->deleteLater();
        return;
    }
    connect(run, &TPageRun::Closed, run, &QObject::deleteLater);
    run->Close();
}

void TBatchRun::RestartAfterBrowserEnded()
{
    FBrowserDown = false;
    if (FStopping)
        return;
    FormLog(QStringLiteral("Batch: starting a new browser for the %1 pages left")
                .arg(FQueue.Waiting()));
    if (FServices.RestartBrowser && FServices.RestartBrowser())
        return;
    FormLog(QStringLiteral("Batch: the new browser did not start"));
    // Nothing can take the pages left: each fails with the reason.
    while (const std::optional<int> next = FQueue.Next()) {
        TPageOutcome outcome;
        outcome.ExitCode = ecLoadFailed;
        outcome.Url = FItems[static_cast<size_t>(*next)].Url;
        outcome.FinalUrl = outcome.Url;
        outcome.Reason = QStringLiteral("the browser ended and could not be started again");
        FQueue.Ended(*next, TPageEnd::Failed);
        Report(*next, outcome);
    }
}

void TBatchRun::Close()
{
    if (FStopping)
        return;
    FStopping = true;
    // No new browser either: what runs now only ends.
    FBrowserDown = false;
    FQueue.Stop();
    FormLog(QStringLiteral("Batch: close requested, %1 pages running, %2 not started")
                .arg(FRunning.size())
                .arg(FQueue.Waiting()));
    // Each running page ends now, as a failure of its own; its file is never
    // half written (the write is whole or nothing).
    const auto running = FRunning;
    for (const auto& [index, run] : running) {
        (void)index;
        connect(run, &TPageRun::Closed, this, [this, run] {
            FRunning.erase(std::remove_if(FRunning.begin(), FRunning.end(),
                               [run](const auto& slot) { return slot.second == run; }),
                FRunning.end());
            run->deleteLater();
            CheckFinished();
        });
        run->Close();
    }
    if (!FRunning.empty())
        FCloseBound->start();
    CheckFinished();
}

void TBatchRun::CheckFinished()
{
    if (FFinished)
        return;
    const bool idle = FRunning.empty() && !FBrowserDown;
    if (!idle || (!FStopping && FQueue.Waiting() > 0))
        return;
    FFinished = true;
    FCloseBound->stop();
    FormLog(QStringLiteral("Batch: done, %1 of %2 pages, %3 failed%4")
                .arg(FDone)
                .arg(FTotal)
                .arg(FFailed)
                .arg(FStopping ? QStringLiteral(", interrupted") : QString()));
    // Not inside the last page's report.
    QMetaObject::invokeMethod(
        this, [this] { emit Finished(FStopping); }, Qt::QueuedConnection);
}
