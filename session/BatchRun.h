// Many pages in one run: up to `jobs` page runs at once on one browser, each
// page in a context of its own, so that one page's load overlaps another's
// capture. A page that fails fails alone; when the browser itself ends, it is
// started again and the pages it took with it are taken again, once.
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
    // A page of the running browser, owned by owner.
    std::function<TChromium*(QObject* owner)> CreateChromium;
    // The browser process still runs.
    std::function<bool()> BrowserAlive;
    // Starts a new browser after the last one ended; false when it could not.
    std::function<bool()> RestartBrowser;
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

    // The longest the pages still running get to close after a close request.
    static constexpr int CloseBoundMs = 3000;

signals:
    // A page has ended for good; attempts: 2 when it was taken again after
    // the browser ended under it.
    void PageDone(const TBatchItem& item, const TPageOutcome& outcome, int attempts);
    // Every page has ended, or the run was closed and what ran has ended.
    void Finished(bool interrupted);

private:
    void FormLog(const QString& text) const;
    void StartMore();
    void StartPage(int index);
    void PageEnded(int index, TPageRun* run, const TPageOutcome& outcome);
    void Report(int index, const TPageOutcome& outcome);
    void ClosePage(TPageRun* run);
    void RestartAfterBrowserEnded();
    void CheckFinished();

    const TShotOptions FOptions;
    const std::vector<TBatchItem> FItems;
    const TBatchServices FServices;
    const int FJobs;
    TPageQueue FQueue;
    std::vector<std::pair<int, TPageRun*>> FRunning; // the item and its run
    int FTotal = 0;
    int FDone = 0;
    int FFailed = 0;
    bool FBrowserDown = false;
    bool FStopping = false;
    bool FFinished = false;
    QTimer* FCloseBound = nullptr;
};
