// The automated run of many pages (--shot with several addresses, --list).
#pragma once

#include "BatchOptions.h"
#include "BatchPlan.h"
#include "CaptureSession.h"

#include <QByteArray>
#include <QString>
#include <functional>

class QObject;
class TChromium;

struct TBatchMainServices {
    TSessionServices Session;
    std::function<void(const QString&)> WriteStdout; // exactly as passed
    std::function<void(const QString&)> WriteStderr; // one line, its end added
    std::function<void(const QByteArray&)> WriteStderrRaw; // exactly as passed
    // The browsers the pages are spread over (see TBatchServices); browser 0
    // runs when the batch starts.
    int Browsers = 1;
    std::function<TChromium*(int browser, QObject* owner)> CreateChromium;
    std::function<bool(int browser)> BrowserAlive;
    std::function<bool(int browser)> StartBrowser;
    std::function<int(int browser)> BrowserPid;
};

// The plan and the output folders, before the browser starts; false with the
// error for "lumacap: <error>" and exit code 2.
bool PrepareBatch(const TBatchOptions& batch, TBatchPlan& plan, QString& error);

// Runs the plan's pages in the running message loop's thread (the engine has
// started); closeHook is set for the run's length to what ends it early.
// Returns 0 when every page was captured, 5 when some failed, 2 when the
// report cannot be written.
int RunBatchPages(const TShotOptions& options, const TBatchOptions& batch, const TBatchPlan& plan,
    const TBatchMainServices& world, std::function<void()>& closeHook);
