// The automated run of one address, with no window: a page of the running
// browser, created with the address to load, and a capture session on it.
// Its result lines go to standard output and its end is the process's exit
// code.
#pragma once

#include "CaptureSession.h"

#include <QObject>
#include <QString>
#include <functional>

class QTimer;
class TChromium;

struct TShotRunServices {
    TSessionServices Session;
    std::function<void(const QString&)> WriteStdout; // the result lines, exactly as passed
    std::function<void(const QString&)> WriteStderr; // one line of why the run failed
    std::function<void(int code)> ExitProcess; // ends the process at once
    // The page the run drives, owned by owner.
    std::function<TChromium*(QObject* owner)> CreateChromium;
    std::function<uint32_t()> TickCount;
};

class TShotRun : public QObject {
    Q_OBJECT
public:
    TShotRun(const TShotOptions& options, TShotRunServices services, QObject* parent = nullptr);
    ~TShotRun() override;

    // Creates the page, loading the address; the engine may still refuse it,
    // and then it is asked again on the retry timer's ticks.
    void Start();
    // The engine has started: a page it refused so far is asked for at once.
    void ContextInitialized();
    // A close request (a signal): the page closes, then the run's loop ends.
    void Close();

    TCaptureSession* Session() const { return FSession; }
    TChromium* Page() const { return FChromium; }

signals:
    // The page has closed after a close request (or the close timed out).
    void Closed();

private:
    void FormLog(const QString& text) const;
    void AutoRetryTick();
    void ChromiumAfterCreated(TChromium* sender);
    void ChromiumLoadEnd(TChromium* sender, const TCefFrame* frame, int httpStatusCode);
    void ChromiumLoadError(TChromium* sender, const TCefFrame* frame, int errorCode,
        const QString& errorText, const QString& failedUrl);
    void ChromiumRenderProcessTerminated(
        TChromium* sender, int status, int errorCode, const QString& errorText);
    void ChromiumBeforeClose(TChromium* sender);
    void StartAutoShot();
    void SessionFinished(const TCaptureResult& result);
    void SessionFailed(const TCaptureFailure& failure);
    // Ends the process with this code, the reason on standard error first.
    void ExitAutoRun(TExitCode code, const QString& reason = QString());

    const TShotOptions FOptions;
    const TShotRunServices FServices;
    TChromium* FChromium = nullptr;
    TCaptureSession* FSession = nullptr;
    // "tmrRetry": the page's creation, then its first load, within 120 ticks of 250 ms.
    QTimer* FRetryTimer = nullptr;
    QTimer* FCloseWatchdog = nullptr;
    int FRetryTicks = 0;
    bool FCreatePending = false;
    bool FBrowserReady = false;
    bool FAutoStarted = false;
    bool FClosing = false;
    bool FEnded = false;
};
