/*
 * Serves canned or computed HTTP answers on loopback to the program under test, runs that program
 * in a temporary folder, and reads back its log, images and processes. One thread accepts
 * connections and gives each a worker thread. Tests fill the route and handler maps and read the
 * hit counts while workers use them, so one mutex guards these maps. A stop flag, polled in the
 * waits, lets the destructor join the threads. On the process side, runs go through Start, and
 * what is left behind is found by scanning /proc for profile paths, some taken from the startup
 * log.
 */
#include "E2eSupport.h"

#include <QRegularExpression>
#include <algorithm>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace {

const char* Reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    // Other codes still need some text in the status line; the number carries the meaning.
    default:
        return "Status";
    }
}

void SendAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // has gone away into an error return; without it SIGPIPE could end the whole test process.
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

} // namespace

TestHttpServer::TestHttpServer()
{
    FListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(FListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays zero, so the kernel picks a free one and servers of parallel tests do not
    // collide. The number is read back below, before the accept thread starts. As the socket
    // already listens, a client may connect as soon as the constructor returns.
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(FListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(FListenFd, 64) != 0)
        throw std::runtime_error("test server: cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(FListenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TestHttpServer::~TestHttpServer()
{
    // The order matters: the accept thread must be joined first, since it appends to FWorkers and
    // the loop below walks that vector without a lock. The flag also releases workers held in a
    // hang or a delay.
    FStop = true;
    FAcceptThread.join();
    for (auto& t : FWorkers)
        t.join();
    ::close(FListenFd);
}

void TestHttpServer::Route(const std::string& path, Response response)
{
    std::lock_guard lock(FMutex);
    FRoutes[path] = std::move(response);
}

void TestHttpServer::Page(const std::string& path, const std::string& html, int status)
{
    Response r;
    r.status = status;
    r.body = html;
    Route(path, std::move(r));
}

QString TestHttpServer::Url(const std::string& path) const
{
    // The path goes in last, so percent signs in it are not taken for placeholders.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(FPort).arg(QString::fromStdString(path));
}

void TestHttpServer::Handle(const std::string& path, Handler handler)
{
    std::lock_guard lock(FMutex);
    FHandlers[path] = std::move(handler);
}

std::string TestHttpServer::LastRequest(const std::string& path) const
{
    std::lock_guard lock(FMutex);
    auto it = FLastRequests.find(path);
    return it == FLastRequests.end() ? std::string() : it->second;
}

// Skips the request line by starting at the first CR LF, then compares line starts in lower case.
// With "GET / HTTP/1.1\r\nHost: x" and "host", at is 14, the line is "Host: x" and the result "x".
// The last line needs no CR LF after it, which suits heads as Serve stores them. The first match
// wins.
std::string HeaderValue(const std::string& head, const std::string& name)
{
    const auto lower = [](std::string text) {
        // tolower is undefined for negative values, so each character passes through unsigned
        // char.
        std::transform(text.begin(), text.end(), text.begin(),
            [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    const std::string want = lower(name) + ":";
    size_t at = head.find("\r\n");
    while (at != std::string::npos) {
        const size_t end = head.find("\r\n", at + 2);
        const std::string line
            = head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
        if (lower(line).rfind(want, 0) == 0) {
            const size_t from = line.find_first_not_of(' ', want.size());
            return from == std::string::npos ? std::string() : line.substr(from);
        }
        at = end;
    }
    return {};
}

int TestHttpServer::Hits(const std::string& path) const
{
    std::lock_guard lock(FMutex);
    auto it = FHits.find(path);
    return it == FHits.end() ? 0 : it->second;
}

void TestHttpServer::AcceptLoop()
{
    while (!FStop) {
        pollfd p { FListenFd, POLLIN, 0 };
        // The 50 ms limit bounds how long a stop request can go unnoticed when nobody connects.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        FWorkers.emplace_back([this, fd] { Serve(fd); });
    }
}

void TestHttpServer::Serve(int fd)
{
    std::string request;
    char buf[4096];
    // Reads up to the blank line that ends the head; a request body is not waited for. A closed
    // connection or a stop also ends the loop, with whatever has arrived.
    while (!FStop && request.find("\r\n\r\n") == std::string::npos) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 50) <= 0)
            continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        request.append(buf, static_cast<size_t>(n));
    }
    std::string path = "/";
    if (auto sp = request.find(' '); sp != std::string::npos) {
        auto sp2 = request.find(' ', sp + 1);
        // The query stays in the path: "GET /a?b HTTP/1.1" has blanks at 3 and 8, giving the four
        // characters "/a?b". Routes and hit counts therefore tell "/a?b" from "/a".
        path = request.substr(sp + 1, sp2 - sp - 1);
    }
    Response r;
    bool found = false;
    Handler handler;
    const std::string head = request.substr(0, request.find("\r\n\r\n"));
    {
        std::lock_guard lock(FMutex);
        // Counted before any answer, so hanging and delayed requests show in Hits at once.
        FHits[path]++;
        FLastRequests[path] = head;
        auto it = FRoutes.find(path);
        if (it != FRoutes.end()) {
            r = it->second;
            found = true;
        }
        if (auto h = FHandlers.find(path); h != FHandlers.end())
            handler = h->second;
    }
    // Runs on a copy, outside the lock, so a handler may call Route or Hits without deadlock and a
    // slow one does not hold up other workers. A handler overrides a fixed route for the same
    // path.
    if (handler) {
        r = handler(head);
        found = true;
    }
    if (!found) {
        r.status = 404;
        r.body = "<!DOCTYPE html><title>missing</title><p>not here</p>";
    }
    if (r.hang) {
        while (!FStop)
            ::usleep(20000);
        ::close(fd);
        return;
    }
    // Sleeps in 20 ms steps to notice a stop, so delays round up: 30 becomes two steps, 40 ms.
    for (int waited = 0; waited < r.delayMs && !FStop; waited += 20)
        ::usleep(20000);
    // Extra headers are inserted as they are, so one without its CR LF would run into
    // Content-Length. The no-store line keeps repeat visits coming to the server instead of a
    // cache, which the hit counts rely on.
    const std::string answer = "HTTP/1.1 " + std::to_string(r.status) + " " + Reason(r.status)
        + "\r\nContent-Type: " + r.contentType + "\r\n" + r.headers
        + "Content-Length: " + std::to_string(r.body.size())
        + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    SendAll(fd, answer + r.body);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

int ClosedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    ::close(fd); // bound but never listened on, and closed now: connections are refused
    return port;
}

LumacapHome::LumacapHome()
{
    const QString target = FDir.path() + "/lumacap";
    // A hard link cannot cross file systems; in that case the binary is copied.
    if (::link(LUMACAP_EXE, target.toLocal8Bit().constData()) != 0)
        QFile::copy(QStringLiteral(LUMACAP_EXE), target);
    QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::ExeOwner);
}

QString LumacapHome::Log() const
{
    QFile f(Dir() + "startup.log");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

QStringList LumacapHome::LogLines() const
{
    QStringList lines = Log().split(QLatin1Char('\n'));
    // A final newline leaves an empty last piece, and so does an empty log; dropping it makes an
    // absent log give no lines.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QStringList LumacapHome::RunFolders() const
{
    QStringList folders;
    static const QRegularExpression named(QStringLiteral("profile (/tmp/lumacap-browser-\\S+)"));
    for (const QString& line : LogLines()) {
        const QRegularExpressionMatch m = named.match(line);
        if (m.hasMatch())
            folders << m.captured(1);
    }
    return folders;
}

QStringList LumacapHome::BrowserProcesses() const
{
    QStringList found;
    // As root, a web page's browser runs in a private profile that the log names.
    QList<QByteArray> needles { (Dir() + "cef_userdata").toLocal8Bit() };
    for (const QString& folder : RunFolders())
        needles << folder.toLocal8Bit();
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        pid.toInt(&isPid);
        // /proc also holds entries that are not processes; only numeric names are pids. A process
        // may end before its file is opened, and is then skipped.
        if (!isPid)
            continue;
        QFile f("/proc/" + pid + "/cmdline");
        if (!f.open(QIODevice::ReadOnly))
            continue;
        QByteArray cmd = f.readAll();
        if (std::any_of(needles.begin(), needles.end(),
                [&cmd](const QByteArray& n) { return cmd.contains(n); }))
            found << pid + " " + QString::fromLocal8Bit(cmd.replace('\0', ' ')).left(160);
    }
    return found;
}

bool LumacapHome::Start(QProcess& p, const QStringList& args, const QStringList& extraEnv) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (const QString& kv : extraEnv) {
        // Splits at the first equals sign, so "A=b=c" sets A to "b=c" and "A=" sets it empty.
        // Applied after the platform default, these entries can override it.
        const int eq = kv.indexOf('=');
        if (eq < 0)
            env.remove(kv);
        else
            env.insert(kv.left(eq), kv.mid(eq + 1));
    }
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(FDir.path());
    p.start(Exe(), args);
    return p.waitForStarted(10000);
}

LumacapResult LumacapHome::Run(
    const QStringList& args, int timeoutMs, const QStringList& extraEnv) const
{
    QProcess p;
    QElapsedTimer t;
    t.start();
    const bool started = Start(p, args, extraEnv);
    LumacapResult r;
    // A failed start keeps the default result, with exit code -1 and no timeout flagged.
    if (!started)
        return r;
    if (!p.waitForFinished(timeoutMs)) {
        r.timedOut = true;
        // A killed process counts as a crash exit, so after a timeout crashed is normally set as
        // well. The second wait collects the process before its status and output are read.
        p.kill();
        p.waitForFinished(5000);
    }
    r.elapsedMs = t.elapsed();
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.exitCode = p.exitCode();
    r.stdOut = p.readAllStandardOutput();
    r.stdErr = p.readAllStandardError();
    return r;
}

QImage LoadPng(const QString& path)
{
    QImage img;
    img.load(path, "PNG");
    // One common format lets images be compared with == whatever pixel format the file had. A
    // failed load stays a null image.
    return img.convertToFormat(QImage::Format_RGB32);
}

QString Hex(QRgb c)
{
    // The mask drops alpha, and padding keeps leading zeros: opaque blue gives "#0000ff".
    return QStringLiteral("#%1").arg(c & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

bool Near(QRgb a, QRgb e, int tol)
{
    return std::abs(qRed(a) - qRed(e)) <= tol && std::abs(qGreen(a) - qGreen(e)) <= tol
        && std::abs(qBlue(a) - qBlue(e)) <= tol;
}

QStringList ChildProcesses(const QString& pid)
{
    QStringList children;
    for (const QString& entry :
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // The command name in parentheses may hold blanks: the fields follow the last ')'.
        const QByteArray line = stat.readAll();
        // From "42 (a b) S 7 1" this leaves "S 7 1": the state comes first, the parent's pid
        // second.
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && QString::fromLatin1(rest[1]) == pid)
            children << entry;
    }
    return children;
}

QStringList DescendantProcesses(const QString& pid)
{
    QStringList all;
    // Each child is followed by its own descendants before the next child: if 1 has children 2 and
    // 3, and 2 has child 4, the result is 2, 4, 3.
    for (const QString& child : ChildProcesses(pid))
        all << child << DescendantProcesses(child);
    return all;
}

int MainBrowserProcess(int started)
{
    for (const QString& pid : ChildProcesses(QString::number(started))) {
        QFile cmdline("/proc/" + pid + "/cmdline");
        // Chromium's helper processes carry a --type= switch and its main process does not, so a
        // direct child without it is the browser behind a wrapper. Otherwise the started pid is
        // itself the browser.
        if (cmdline.open(QIODevice::ReadOnly) && !cmdline.readAll().contains("--type="))
            return pid.toInt();
    }
    return started;
}

bool WaitFor(const std::function<bool()>& seen, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // The limit is checked only between calls, so a slow seen() can overrun it, and a limit of
    // zero returns false without asking.
    while (t.elapsed() < timeoutMs) {
        if (seen())
            return true;
        QThread::usleep(500);
    }
    return false;
}

QStringList Temporaries(const QString& folder)
{
    // The names start with a dot, so without QDir::Hidden the listing would omit them.
    return QDir(folder).entryList({ QStringLiteral(".*.tmp-*") }, QDir::Files | QDir::Hidden);
}
