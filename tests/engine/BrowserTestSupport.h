// What the tests against the real browser share: pumping the event loop, a
// tiny web server on 127.0.0.1, an engine in a temporary folder, a page
// component that records its events, and a look at the browser's processes.
#pragma once

#include "CefApplication.h"
#include "Chromium.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace enginetest {

// Runs the event loop until pred holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& pred, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

inline void PumpFor(int ms)
{
    PumpUntil([] { return false; }, ms);
}

// HTTP/1.1, one request per connection: "/missing" is a 404 page, any other
// path a 200 page with the path's own body (or the body registered for it).
class TinyHttpServer : public QTcpServer {
public:
    TinyHttpServer();
    QString Url(const QString& path) const;
    std::map<QString, QByteArray> Bodies;
    std::map<QString, QByteArray> Headers; // extra header lines of a path, each ending "\r\n"
    std::map<QString, QByteArray> Statuses; // "204 No Content" for a path, say

private:
    void Serve(QTcpSocket* socket);
};

// A port on 127.0.0.1 that nobody listens on.
quint16 ClosedPort();

// An engine whose folders, log and browser profile live in a temporary folder.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Creates GlobalCEFApp in the given process model and starts it for the
    // address (as root, a file:// address keeps root's browser);
    // privateContexts: for pages in contexts of their own.
    bool StartEngine(bool singleProcess = true, const QString& pageAddress = QString(),
        bool privateContexts = false);

    QTemporaryDir FDir;
};

// The real page component of GlobalCEFApp's browser (or of the browser
// behind transport) with every event recorded.
struct RecordedPage {
    std::unique_ptr<TChromium> Chromium;
    // Sends a method; its answer joins Results under id.
    void Execute(int id, const QString& method, const ICefDictionaryValue& params);
    int AfterCreated = 0;
    int BeforeClose = 0;
    struct LoadEnd {
        bool IsMain;
        QString Url;
        int Status;
    };
    std::vector<LoadEnd> LoadEnds;
    struct LoadError {
        bool IsMain;
        int Code;
        QString Text;
        QString Url;
    };
    std::vector<LoadError> LoadErrors;
    struct Terminated {
        int Status;
        int Code;
        QString Text;
    };
    std::vector<Terminated> Terminations;
    struct Result {
        int Id;
        bool Success;
        TCefValue Value;
    };
    std::vector<Result> Results;

    RecordedPage();
    explicit RecordedPage(TDevToolsTransportSource transport);
    // CreateBrowser, then waits for OnAfterCreated.
    bool Create(const QString& defaultUrl = QString());
    // Main-frame load ends only.
    std::vector<LoadEnd> MainLoadEnds() const;
    // Sends a method and waits for its result.
    const Result* Call(
        int id, const QString& method, const ICefDictionaryValue& params, int timeoutMs = 10000);
    // The value of a script run in the page, as JSON text; empty when it
    // failed or no answer came in time.
    std::string Evaluate(const QString& expression, int timeoutMs = 10000);
};

// A process as /proc shows it; the start time tells a reused pid apart.
struct ProcessId {
    int Pid;
    unsigned long long StartTime;
    bool operator<(const ProcessId& o) const { return Pid < o.Pid; }
};
// Every process below root (root excluded).
std::set<ProcessId> Descendants(int root);
bool StillRunning(const ProcessId& p);
// Some thread of it is neither a zombie nor on its way out (PF_EXITING):
// it could still run code of its own.
bool MayStillRun(const ProcessId& p);

} // namespace enginetest
