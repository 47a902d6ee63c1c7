/*
 * Gives engine tests a local web server, a way to start the engine, a page that records its
 * events, and process checks read from /proc. StartEngine must come before a default RecordedPage,
 * which takes its transport from the global engine object. Create then opens the page, after which
 * calls go out through Execute and their answers are collected in Results while Call pumps events.
 * Processes are identified by id and start time together, so a reused id is not mistaken for the
 * old process.
 */
#include "BrowserTestSupport.h"

#include "DevToolsChromium.h"
#include "ProcStatus.h"

#include <QDir>
#include <QFile>
#include <fstream>
#include <sstream>

namespace enginetest {

TinyHttpServer::TinyHttpServer()
{
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = nextPendingConnection()) {
            connect(s, &QTcpSocket::readyRead, s, [this, s] { Serve(s); });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            // A request that came with the connection raises no readyRead of its own.
            if (s->bytesAvailable() > 0)
                Serve(s);
        }
    });
    // Port 0 lets the system choose a free port, which Url reads back.
    listen(QHostAddress::LocalHost, 0);
}

QString TinyHttpServer::Url(const QString& path) const
{
    // The path goes in last, so a percent escape in it, as in /a%20b, is not taken for a place
    // marker.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
}

void TinyHttpServer::Serve(QTcpSocket* socket)
{
    // A request may arrive in pieces, so the bytes so far are kept on the socket until the blank
    // line that ends the headers.
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n"))
        return;
    // "GET /a HTTP/1.1" gives /a. A query stays part of the path, so the keys of the tables below
    // must include it.
    const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    const QString path = words.size() > 1 ? QString::fromLatin1(words[1]) : QStringLiteral("/");
    QByteArray status = "200 OK";
    QByteArray body;
    // The order decides: /missing is fixed, then a set status, sent with an empty body, beats a
    // set body. The icon a browser asks for by itself gets 404 unless a table names it.
    if (path == QLatin1String("/missing")) {
        status = "404 Not Found";
        body = "<html><body><h1>not here</h1></body></html>";
    } else if (Statuses.count(path)) {
        status = Statuses[path];
    } else if (Bodies.count(path)) {
        body = Bodies[path];
    } else if (path == QLatin1String("/favicon.ico")) {
        status = "404 Not Found";
    } else {
        body = "<html><head><title>t</title></head><body><p>page " + path.toUtf8()
            + "</p></body></html>";
    }
    // An entry in Headers must end with its own \r\n, because Content-Length follows it directly.
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\n"
        + Headers[path] + "Content-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body);
    // Closes after the pending bytes are written; the disconnected signal then frees the socket.
    socket->disconnectFromHost();
}

quint16 ClosedPort()
{
    // The port is read before close(), which resets it. Nothing reserves it afterwards, so another
    // program could still take it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

void EngineFixture::SetUp()
{
    ASSERT_TRUE(FDir.isValid());
}

void EngineFixture::TearDown()
{
    DestroyGlobalCEFApp();
}

bool EngineFixture::StartEngine(
    bool singleProcess, const QString& pageAddress, bool privateContexts)
{
    // Ends an engine left from an earlier call, so one test can start it repeatedly with other
    // settings.
    DestroyGlobalCEFApp();
    GlobalCEFApp = new TCefApplication;
    GlobalCEFApp->SingleProcess = singleProcess;
    GlobalCEFApp->PageAddress = pageAddress;
    GlobalCEFApp->PrivateContexts = privateContexts;
    GlobalCEFApp->RootCache = FDir.filePath(QStringLiteral("cef_userdata"));
    GlobalCEFApp->Cache = FDir.filePath(QStringLiteral("cef_userdata/cache"));
    GlobalCEFApp->LogFile = FDir.filePath(QStringLiteral("cef_debug.log"));
    GlobalCEFApp->LogSeverity = 2;
    GlobalCEFApp->EnableGPU = false;
    for (const char* s : { "disable-gpu", "disable-gpu-compositing", "disable-dev-shm-usage" })
        GlobalCEFApp->AddCustomCommandLine(QString::fromLatin1(s));
    return GlobalCEFApp->StartMainProcess();
}

RecordedPage::RecordedPage()
    : RecordedPage(GlobalCEFAppTransport())
{
}

RecordedPage::RecordedPage(TDevToolsTransportSource transport)
    : Chromium(new TDevToolsChromium(std::move(transport)))
{
    // The handlers capture this, so the object must stay at its address while the page can raise
    // events.
    TChromium* page = Chromium.get();
    QObject::connect(page, &TChromium::OnAfterCreated, [this](TChromium*) { ++AfterCreated; });
    QObject::connect(page, &TChromium::OnBeforeClose, [this](TChromium*) { ++BeforeClose; });
    QObject::connect(
        page, &TChromium::OnLoadEnd, [this](TChromium*, const TCefFrame* f, int status) {
            LoadEnds.push_back({ f->IsMain, f->Url, status });
        });
    QObject::connect(page, &TChromium::OnLoadError,
        [this](TChromium*, const TCefFrame* f, int code, const QString& text, const QString& url) {
            LoadErrors.push_back({ f->IsMain, code, text, url });
        });
    QObject::connect(page, &TChromium::OnRenderProcessTerminated,
        [this](TChromium*, int status, int code, const QString& text) {
            Terminations.push_back({ status, code, text });
        });
}

void RecordedPage::Execute(int id, const QString& method, const ICefDictionaryValue& params)
{
    Chromium->ExecuteDevToolsMethod(id, method, params, [this, id](bool ok, const ICefValue& v) {
        Results.push_back({ id, ok, v });
    });
}

bool RecordedPage::Create(const QString& defaultUrl)
{
    Chromium->SetDefaultUrl(defaultUrl);
    if (!Chromium->CreateBrowser(nullptr))
        return false;
    // AfterCreated is not reset here, so the wait is meaningful for the first creation only.
    return PumpUntil([this] { return AfterCreated > 0; }, 10000);
}

std::vector<RecordedPage::LoadEnd> RecordedPage::MainLoadEnds() const
{
    std::vector<LoadEnd> main;
    for (const LoadEnd& e : LoadEnds) {
        if (e.IsMain)
            main.push_back(e);
    }
    return main;
}

const RecordedPage::Result* RecordedPage::Call(
    int id, const QString& method, const ICefDictionaryValue& params, int timeoutMs)
{
    // Waits for Results to grow, without comparing ids, so no earlier Execute may still be
    // unanswered. Returns null on timeout; use the pointer before another answer is added.
    const size_t before = Results.size();
    Execute(id, method, params);
    if (!PumpUntil([&] { return Results.size() > before; }, timeoutMs))
        return nullptr;
    return &Results.back();
}

// The value comes back as JSON, so a string keeps its quotes. A timeout, a failed call and a
// script exception all give an empty string.
std::string RecordedPage::Evaluate(const QString& expression, int timeoutMs)
{
    auto params = TCefDictionaryValue::New();
    params->SetString("expression", expression);
    params->SetBool("returnByValue", true);
    const Result* r = Call(-1, QStringLiteral("Runtime.evaluate"), params, timeoutMs);
    if (!r || !r->Success || r->Value.HasKey("exceptionDetails"))
        return std::string();
    return r->Value.GetValue("result").GetValue("value").ToJson();
}

namespace {

bool ReadStat(int pid, int* ppid, unsigned long long* start)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold spaces or ")", so the last ")" is sought. In "42 (a
    // b) S 7" the rest starts at S, field 3, which puts field n at index n - 3: the parent at 1,
    // the start time at 19.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field)
        fields.push_back(field);
    // After the name: state(3) ppid(4) ... starttime(22).
    if (fields.size() < 20)
        return false;
    *ppid = std::stoi(fields[1]);
    *start = std::stoull(fields[19]);
    return true;
}

} // namespace

std::set<ProcessId> Descendants(int root)
{
    // Groups one snapshot of /proc by parent, then walks down from root, which is not itself
    // included. Call it while the tree is alive: a child whose parent has exited gets another
    // parent and is missed.
    std::map<int, std::vector<ProcessId>> children;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = name.toInt(&ok);
        int ppid = 0;
        unsigned long long start = 0;
        if (ok && ReadStat(pid, &ppid, &start))
            children[ppid].push_back({ pid, start });
    }
    std::set<ProcessId> found;
    std::vector<int> todo { root };
    while (!todo.empty()) {
        const int p = todo.back();
        todo.pop_back();
        for (const ProcessId& c : children[p]) {
            if (found.insert(c).second)
                todo.push_back(c.Pid);
        }
    }
    return found;
}

bool StillRunning(const ProcessId& p)
{
    int ppid = 0;
    unsigned long long start = 0;
    // Another start time means the id now belongs to a different process.
    if (!ReadStat(p.Pid, &ppid, &start) || start != p.StartTime)
        return false;
    std::ifstream f("/proc/" + std::to_string(p.Pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    // State Z is a process that has ended but was not yet collected by its parent, so it counts as
    // gone.
    return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z';
}

bool MayStillRun(const ProcessId& p)
{
    // The leading :: is needed, since this function hides the global one of the same name.
    return StillRunning(p) && ::MayStillRun(p.Pid);
}

} // namespace enginetest
