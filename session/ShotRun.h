// The automated run of one address: a page run whose result lines go to
// standard output (to standard error when the PNG itself goes there, with
// --out -), whose failure is said on standard error, and whose end is the
// process's exit code.
#pragma once

#include "PageRun.h"

#include <QObject>
#include <functional>

struct TShotRunServices {
    TSessionServices Session;
    std::function<void(const QString&)> WriteStdout; // the result lines, exactly as passed
    std::function<void(const QByteArray&)> WriteStdoutBytes; // the PNG of --out -
    std::function<void(const QString&)> WriteStderr; // one line of why the run failed
    std::function<void(int code)> ExitProcess; // ends the process at once
    // The page the run drives, owned by owner.
    std::function<TChromium*(QObject* owner)> CreateChromium;
};

class TShotRun : public QObject {
    Q_OBJECT
public:
    TShotRun(const TShotOptions& options, TShotRunServices services, QObject* parent = nullptr);

    void Start() { FPage->Start(); }
    void ContextInitialized() { FPage->ContextInitialized(); }
    void Close() { FPage->Close(); }
    TCaptureSession* Session() const { return FPage->Session(); }
    TChromium* Page() const { return FPage->Page(); }

signals:
    // The page has closed after a close request (or the close timed out).
    void Closed();

private:
    void PageEnded(const TPageOutcome& outcome);

    const TShotRunServices FServices;
    TPageRun* FPage = nullptr;
};
