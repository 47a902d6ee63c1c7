// What the end-to-end tests share: a small HTTP server on 127.0.0.1 that the
// test fills with pages, and a run of the real lumacap binary in a folder of
// its own (so startup.log, shots/ and the browser profile belong to one test).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestHttpServer {
public:
    struct Response {
        int status = 200;
        std::string contentType = "text/html; charset=utf-8";
        std::string body;
        bool hang = false; // accept the request and never answer it
        int delayMs = 0; // answer this much later
        std::string headers = {}; // further header lines, each ending in CR LF
    };
    // A route that answers by what was asked: the request's head (its line
    // and header lines) in, the response out.
    using Handler = std::function<Response(const std::string& head)>;

    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    void Route(const std::string& path, Response response);
    void Page(const std::string& path, const std::string& html, int status = 200);
    void Handle(const std::string& path, Handler handler);
    int Port() const { return FPort; }
    QString Url(const std::string& path) const;
    int Hits(const std::string& path) const;
    // The head of the latest request for path, empty before any.
    std::string LastRequest(const std::string& path) const;

private:
    void AcceptLoop();
    void Serve(int fd);

    int FListenFd = -1;
    int FPort = 0;
    std::atomic<bool> FStop { false };
    std::thread FAcceptThread;
    mutable std::mutex FMutex;
    std::map<std::string, Response> FRoutes;
    std::map<std::string, int> FHits;
    std::map<std::string, Handler> FHandlers;
    std::map<std::string, std::string> FLastRequests;
    std::vector<std::thread> FWorkers;
};

// The value of a request head's header (its name in any case), empty when absent.
std::string HeaderValue(const std::string& head, const std::string& name);

// A port on 127.0.0.1 where nothing listens.
int ClosedPort();

struct LumacapResult {
    int exitCode = -1;
    bool crashed = false;
    bool timedOut = false;
    QByteArray stdOut;
    QByteArray stdErr;
    qint64 elapsedMs = 0;
};

// A folder holding a link to (or a copy of) the lumacap binary: its AppDir.
class LumacapHome {
public:
    LumacapHome();
    QString Dir() const { return FDir.path() + "/"; }
    QString Exe() const { return Dir() + "lumacap"; }
    QString Log() const; // the whole startup.log, empty when absent
    QStringList LogLines() const;
    // Processes whose command line names this home's browser profile.
    QStringList BrowserProcesses() const;
    // The private browser profiles that startup.log names (runs as root of a web page).
    QStringList RunFolders() const;

    LumacapResult Run(
        const QStringList& args, int timeoutMs = 90000, const QStringList& extraEnv = {}) const;
    // Starts lumacap as Run does (extraEnv: "NAME=value" sets, "NAME" removes) without waiting.
    bool Start(QProcess& p, const QStringList& args, const QStringList& extraEnv = {}) const;

private:
    QTemporaryDir FDir;
};

QImage LoadPng(const QString& path);
QString Hex(QRgb c);
// True when the pixel is within tol of the colour in each channel.
bool Near(QRgb actual, QRgb expected, int tol = 8);

// The processes whose parent is pid, each by its pid.
QStringList ChildProcesses(const QString& pid);

// The processes below pid, children first, each by its pid.
QStringList DescendantProcesses(const QString& pid);

// The browser's main process: the one started, or the child of a wrapper
// script that runs it without exec.
int MainBrowserProcess(int started);

// Asks seen() every half millisecond until it is true (then true) or timeoutMs pass.
bool WaitFor(const std::function<bool()>& seen, int timeoutMs);

// The temporaries of atomic writes in folder (".<name>.tmp-<...>").
QStringList Temporaries(const QString& folder);
