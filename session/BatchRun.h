// Many pages in one run: up to `jobs` page runs at once, spread over a few
// browsers (a page goes to the one with the fewest pages), each page in a
// context of its own, so that one page's load overlaps another's capture. A
// page that waits out a fixed pause of its capture (the settle wait, the
// re-raster pause) leaves its place to the next page meanwhile, so that up
// to MostOpen() pages are open at once. A page that fails fails alone; when a browser itself ends,
// it is started again and the pages it took with it are taken again, once, while the other browsers
// go on.
#pragma once

#include "PageRun.h"
#include "Schedule.h"

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

class QTimer;

struct TBatchItem {
    QString Url;
    QString OutPath;
    int Index = 0; // its place in the list as given
};

struct TBatchServices {
    TSessionServices Session;
    // How many browsers share the pages; browser 0 runs when the batch starts,
    // the others are started on their first page.
    int Browsers = 1;
    // A page of that browser, owned by owner.
    std::function<TChromium*(int browser, QObject* owner)> CreateChromium;
    // The browser process still runs.
    std::function<bool(int browser)> BrowserAlive;
    // Starts the browser: the first time, or anew after it ended; false when
    // it could not.
    std::function<bool(int browser)> StartBrowser;
    // The process that stands for the browser, for the log; -1 when none runs.
    std::function<int(int browser)> BrowserPid;
};

class TBatchRun : public QObject {
    Q_OBJECT
public:
    // order: the indices of items in the order they are to start.
    TBatchRun(const TShotOptions& options, std::vector<TBatchItem> items, std::vector<int> order,
        int jobs, TBatchServices services, QObject* parent = nullptr);
    ~TBatchRun() override;

    void Start();
    // A close request (a signal): no new page starts, the running ones are
    // closed within a bound, and Finished follows.
    void Close();

    int Total() const { return FTotal; }
    int Done() const { return FDone; }
    int Failed() const { return FFailed; }
    int Running() const { return static_cast<int>(FRunning.size()); }
    int Browsers() const { return static_cast<int>(FBrowsers.size()); }
    // The pages that hold one of the `jobs` places: all but those in a pause.
    int Busy() const;
    // The most pages open at once, those in a pause counted: half as many
    // again as `jobs` (one job stays one page at a time).
    int MostOpen() const;

    // The longest the pages still running get to close after a close request.
    static constexpr int CloseBoundMs = 3000;
    // How often the running pages are looked at for a pause ("tmrBatchPauses").
    static constexpr int PauseWatchMs = 20;

signals:
    // A page has ended for good; attempts: 2 when it was taken again after
    // the browser ended under it.
    void PageDone(const TBatchItem& item, const TPageOutcome& outcome, int attempts);
    // Every page has ended, or the run was closed and what ran has ended.
    void Finished(bool interrupted);

private:
    void FormLog(const QString& text) const;
    void StartMore();
    static bool HoldsPlace(const TPageRun* run);
    // The browser the next page goes to (started if need be); -1 when none can take one.
    int NextBrowser();
    void StartPage(int index, int browser);
    void PageEnded(int index, TPageRun* run, const TPageOutcome& outcome);
    void Report(int index, const TPageOutcome& outcome);
    void ClosePage(TPageRun* run);
    void RestartAfterBrowserEnded(int browser);
    // No browser can take a page any more: each page left fails with the reason.
    void FailWaitingPages();
    void LogBrowserRuns(int browser) const;
    void CheckFinished();

    struct TRunning {
        int Index; // the item
        TPageRun* Run;
        int Browser;
    };
    struct TBrowser {
        int Pages = 0; // running on it
        bool Started = false;
        bool Down = false; // it ended under its pages; started again once they have ended
        bool Lost = false; // it could not be started: it takes no page any more
    };

    const TShotOptions FOptions;
    const std::vector<TBatchItem> FItems;
    const TBatchServices FServices;
    const int FJobs;
    TPageQueue FQueue;
    std::vector<TRunning> FRunning;
    std::vector<TBrowser> FBrowsers;
    int FTotal = 0;
    int FDone = 0;
    int FFailed = 0;
    bool FStopping = false;
    bool FFinished = false;
    QTimer* FCloseBound = nullptr;
    QTimer* FPauseWatch = nullptr;
};
