// The automated capture of one address, with no window: a page of the
// running browser, created with the address to load, and a capture session on
// it. It ends once, with an exit code and, on success, the result; whoever
// runs it (a single automated run, a batch) decides what that end means.
#pragma once

#include "CaptureSession.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>

class QTimer;
class TChromium;

struct TPageRunServices {
    TSessionServices Session;
    // The page in a browser context of its own (cookies, storage and cache
    // shared with no other page of the run).
    bool PrivateContext = false;
    // The page the run drives, owned by owner.
    std::function<TChromium*(QObject* owner)> CreateChromium;
};

// How a page's run ended.
struct TPageOutcome {
    TExitCode ExitCode = ecCaptureFailed;
    QString Reason; // why it failed, for a person; empty on success
    TCaptureResult Result; // the image, on success
    QString Url; // the address asked for
    QString FinalUrl; // the address the page ended at
    int HttpStatus = 0;
    qint64 ElapsedMs = 0;
};

class TPageRun : public QObject {
    Q_OBJECT
public:
    TPageRun(const TShotOptions& options, TPageRunServices services, QObject* parent = nullptr);
    ~TPageRun() override;

    // Creates the page, loading the address; the engine may still refuse it,
    // and then it is asked again on the retry timer's ticks.
    void Start();
    // The engine has started: a page it refused so far is asked for at once.
    void ContextInitialized();
    // A close request (a signal): the page closes, then the run's loop ends.
    void Close();

    TCaptureSession* Session() const { return FSession; }
    TChromium* Page() const { return FChromium; }

    bool HasEnded() const { return FEnded; }

signals:
    // Once: the capture is written, or the page failed.
    void Ended(const TPageOutcome& outcome);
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
    void ChromiumAddressChange(TChromium* sender, const QString& url);
    void SessionFinished(const TCaptureResult& result);
    void SessionFailed(const TCaptureFailure& failure);
    // The run's one end.
    void ExitAutoRun(TExitCode code, const QString& reason = QString());

    const TShotOptions FOptions;
    const TPageRunServices FServices;
    QElapsedTimer FClock;
    QString FFinalUrl;
    TCaptureResult FResult;
    TChromium* FChromium = nullptr;
    TCaptureSession* FSession = nullptr;
    // "tmrRetry": the page's creation, then its first load, within FRetryLimit ticks of 250 ms.
    QTimer* FRetryTimer = nullptr;
    const int FRetryLimit;
    // The page opens blank and is given its shaping's setup before it loads the address.
    const bool FSetUpFirst;
    bool FLoadAsked = false;
    QTimer* FCloseWatchdog = nullptr;
    int FRetryTicks = 0;
    bool FCreatePending = false;
    bool FBrowserReady = false;
    bool FAutoStarted = false;
    bool FClosing = false;
    bool FEnded = false;
};
