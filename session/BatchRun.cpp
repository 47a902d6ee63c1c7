#include "BatchRun.h"

#include "CaptureSession.h"
#include "Chromium.h"
#include "SlabPlan.h"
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
    // Browser 0 runs already.
    FBrowsers.resize(static_cast<size_t>(std::max(1, FServices.Browsers)));
    FBrowsers[0].Started = true;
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
    // A session does not tell when it starts or ends a pause: the running
    // pages are looked at while pages wait to start.
    FPauseWatch = new QTimer(this);
    FPauseWatch->setObjectName(QStringLiteral("tmrBatchPauses"));
    FPauseWatch->setInterval(PauseWatchMs);
    connect(FPauseWatch, &QTimer::timeout, this, [this] {
        if (FStopping || FQueue.Waiting() == 0) {
            FPauseWatch->stop();
            return;
        }
        StartMore();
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
    FormLog(QStringLiteral("Batch: %1 pages, %2 at once on %3 browser(s)")
                .arg(FTotal)
                .arg(FJobs)
                .arg(FBrowsers.size()));
    LogBrowserRuns(0);
    StartMore();
    CheckFinished();
}

bool TBatchRun::HoldsPlace(const TPageRun* run)
{
    // A pause is time, not work: the page needs neither this process nor a
    // capture of the browser's until its timer runs out.
    const TCaptureSession* session = run->Session();
    return !(
        session && session->State() == TCaptureState::Settling && session->Stage() == stCountdown);
}

int TBatchRun::Busy() const
{
    return static_cast<int>(std::count_if(FRunning.begin(), FRunning.end(),
        [](const TRunning& slot) { return HoldsPlace(slot.Run); }));
}

int TBatchRun::MostOpen() const
{
    return FJobs + FJobs / 2;
}

void TBatchRun::StartMore()
{
    while (!FStopping && FQueue.Waiting() > 0 && Busy() < FJobs
        && static_cast<int>(FRunning.size()) < MostOpen()) {
        const int browser = NextBrowser();
        if (browser < 0)
            return;
        const std::optional<int> next = FQueue.Next();
        if (!next)
            return;
        StartPage(*next, browser);
    }
    if (!FStopping && FQueue.Waiting() > 0 && !FPauseWatch->isActive())
        FPauseWatch->start();
}

int TBatchRun::NextBrowser()
{
    for (;;) {
        int best = -1;
        for (int b = 0; b < static_cast<int>(FBrowsers.size()); ++b) {
            const TBrowser& browser = FBrowsers[static_cast<size_t>(b)];
            if (browser.Down || browser.Lost)
                continue;
            if (best < 0 || browser.Pages < FBrowsers[static_cast<size_t>(best)].Pages)
                best = b;
        }
        if (best < 0)
            return -1;
        TBrowser& chosen = FBrowsers[static_cast<size_t>(best)];
        if (chosen.Started)
            return best;
        FormLog(QStringLiteral("Batch: starting browser %1").arg(best + 1));
        chosen.Started = FServices.StartBrowser && FServices.StartBrowser(best);
        if (chosen.Started) {
            LogBrowserRuns(best);
            return best;
        }
        FormLog(QStringLiteral("Batch: browser %1 did not start").arg(best + 1));
        chosen.Lost = true;
        if (FRunning.empty()
            && std::all_of(
                FBrowsers.begin(), FBrowsers.end(), [](const TBrowser& b) { return b.Lost; }))
            FailWaitingPages();
    }
}

void TBatchRun::StartPage(int index, int browser)
{
    const TBatchItem& item = FItems[static_cast<size_t>(index)];
    TShotOptions options = FOptions;
    options.Url = item.Url;
    options.OutPath = item.OutPath;
    // One page at a time keeps the single run's captures, the fewest.
    if (FJobs > 1)
        options.CapturePixels = ManyPagesCapturePixels;
    TPageRunServices services;
    services.Session = FServices.Session;
    const auto create = FServices.CreateChromium;
    services.CreateChromium
        = [create, browser](QObject* owner) { return create ? create(browser, owner) : nullptr; };
    services.PrivateContext = true;
    auto* run = new TPageRun(options, std::move(services), this);
    FRunning.push_back({ index, run, browser });
    ++FBrowsers[static_cast<size_t>(browser)].Pages;
    connect(run, &TPageRun::Ended, this,
        [this, index, run](const TPageOutcome& outcome) { PageEnded(index, run, outcome); });
    FormLog(QStringLiteral("Batch: page %1 [%2] starts on browser %3 (attempt %4)")
                .arg(index + 1)
                .arg(MaskUrlPasswords(item.Url))
                .arg(browser + 1)
                .arg(FQueue.Attempts(index)));
    run->Start();
}

void TBatchRun::PageEnded(int index, TPageRun* run, const TPageOutcome& outcome)
{
    const auto at = std::find_if(
        FRunning.begin(), FRunning.end(), [run](const TRunning& r) { return r.Run == run; });
    if (at == FRunning.end())
        return;
    const int b = at->Browser;
    FRunning.erase(at);
    TBrowser& browser = FBrowsers[static_cast<size_t>(b)];
    --browser.Pages;
    // The page's own end, or its browser's: a renderer that crashed leaves
    // the browser running, a browser that ended takes its pages with it.
    TPageEnd end = outcome.ExitCode == ecSuccess ? TPageEnd::Captured : TPageEnd::Failed;
    if (end == TPageEnd::Failed && FServices.BrowserAlive && !FServices.BrowserAlive(b)) {
        end = TPageEnd::BrowserEnded;
        if (!browser.Down)
            FormLog(
                QStringLiteral("Batch: browser %1 ended under page %2").arg(b + 1).arg(index + 1));
        browser.Down = true;
    }
    ClosePage(run);
    if (!FStopping && FQueue.Ended(index, end)) {
        FormLog(QStringLiteral("Batch: page %1 is taken again").arg(index + 1));
    } else {
        Report(index, outcome);
    }
    if (browser.Down && browser.Pages == 0) {
        // Not from inside the ended browser's own messages: its restart
        // destroys the connection they are being handed out from.
        QMetaObject::invokeMethod(
            this,
            [this, b] {
                RestartAfterBrowserEnded(b);
                StartMore();
                CheckFinished();
            },
            Qt::QueuedConnection);
        return; // its pages are started then, on the new browser too
    }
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

void TBatchRun::RestartAfterBrowserEnded(int b)
{
    TBrowser& browser = FBrowsers[static_cast<size_t>(b)];
    browser.Down = false;
    if (FStopping)
        return;
    FormLog(QStringLiteral("Batch: starting a new browser in place of browser %1, %2 pages left")
                .arg(b + 1)
                .arg(FQueue.Waiting()));
    if (FServices.StartBrowser && FServices.StartBrowser(b)) {
        LogBrowserRuns(b);
        return;
    }
    FormLog(QStringLiteral("Batch: the new browser %1 did not start").arg(b + 1));
    browser.Lost = true;
    if (std::all_of(
            FBrowsers.begin(), FBrowsers.end(), [](const TBrowser& one) { return one.Lost; }))
        FailWaitingPages();
}

void TBatchRun::LogBrowserRuns(int browser) const
{
    if (FServices.BrowserPid)
        FormLog(QStringLiteral("Batch: browser %1 runs, pid %2")
                    .arg(browser + 1)
                    .arg(FServices.BrowserPid(browser)));
}

void TBatchRun::FailWaitingPages()
{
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
    for (TBrowser& browser : FBrowsers)
        browser.Down = false;
    FQueue.Stop();
    FormLog(QStringLiteral("Batch: close requested, %1 pages running, %2 not started")
                .arg(FRunning.size())
                .arg(FQueue.Waiting()));
    // Each running page ends now, as a failure of its own; its file is never
    // half written (the write is whole or nothing). One whose file is being
    // written ends as it would have: its file, its OK line and its report
    // line all come, as one of them alone would tell a script a lie.
    const auto running = FRunning;
    for (const TRunning& slot : running) {
        TPageRun* run = slot.Run;
        if (run->Session() && run->Session()->StopUnlessWriting()) {
            FormLog(QStringLiteral("Batch: page %1 is writing its file, left to end")
                        .arg(slot.Index + 1));
            continue;
        }
        connect(run, &TPageRun::Closed, this, [this, run] {
            FRunning.erase(std::remove_if(FRunning.begin(), FRunning.end(),
                               [run](const TRunning& r) { return r.Run == run; }),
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
    const bool idle = FRunning.empty()
        && std::none_of(
            FBrowsers.begin(), FBrowsers.end(), [](const TBrowser& b) { return b.Down; });
    if (!idle || (!FStopping && FQueue.Waiting() > 0))
        return;
    FFinished = true;
    FCloseBound->stop();
    FPauseWatch->stop();
    FormLog(QStringLiteral("Batch: done, %1 of %2 pages, %3 failed%4")
                .arg(FDone)
                .arg(FTotal)
                .arg(FFailed)
                .arg(FStopping ? QStringLiteral(", interrupted") : QString()));
    // Not inside the last page's report.
    QMetaObject::invokeMethod(
        this, [this] { emit Finished(FStopping); }, Qt::QueuedConnection);
}
