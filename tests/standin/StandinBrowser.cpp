// A stand-in for the browser in end-to-end runs: it speaks the DevTools pipe
// (requests on fd 3, answers and events on fd 4, each message NUL-terminated
// JSON), makes every navigation "load" at once, and answers the screenshot
// calls as its script says, so that tests can reach failures a real browser
// will not produce on demand. The browser switches it is started with are
// ignored.
//
// The script is the file named by LUMACAP_STANDIN_SCRIPT, one setting a line
// (a line starting with '#' is a comment):
//   content <w> <h>     page size for Page.getLayoutMetrics (default: the viewport)
//   colour <#rrggbb>    fill of every image (default #3366cc)
//   pidfile <path>      where the stand-in writes its pid at start
//   helper <path>       starts a helper that leaves the stand-in's process
//                       group and session (setsid), ignores SIGTERM and
//                       sleeps for two minutes; its pid goes to <path>
//   capture <a> [<a>..] what the successive Page.captureScreenshot calls get; the
//                       last one repeats. Answers:
//     png               a PNG of the clip's size (the viewport's without a clip)
//     broken            that PNG cut off halfway: its header reads, its rows do not
//     small             a 100 x 100 PNG, whatever the clip
//     empty             a result whose data is ""
//     nodata            a result without data
//     error             an error reply
//     late              an empty result, then 500 ms later a PNG for the same call
//     silent            no answer at all
//     exit              the stand-in exits at once, which closes the pipe
//     wrongid           a PNG, under an id nobody asked with
//     freeze            the stand-in stops itself (SIGSTOP): a frozen browser
//     huge              a reply that never ends: 600 MiB of one string, no NUL
//   answer <method> <a> how every call of another method is answered: silent,
//                       exit, wrongid, freeze as above, or "reply-exit" (the
//                       usual answer, then the stand-in exits); the page's
//                       emulation set while it is made, before its first
//                       navigation, is answered as usual
//
// Every call it receives goes to stderr (the browser's log file) as
// "standin: <method>", screenshots with their answer.
#include "TestPng.h"

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kReadFd = 3;
constexpr int kWriteFd = 4;
constexpr int kLateMs = 500;
constexpr char kTargetId[] = "STANDIN-TARGET";
constexpr char kSessionId[] = "STANDIN-SESSION";
constexpr char kLoaderId[] = "STANDIN-LOADER";

using Clock = std::chrono::steady_clock;

struct Script {
    int contentWidth = 0;
    int contentHeight = 0;
    QRgb colour = qRgb(0x33, 0x66, 0xcc);
    QStringList captures;
    QHash<QString, QString> answers; // method -> action, for the calls beside captures
};

// A helper process as a browser may start one: out of its group and
// session, deaf to SIGTERM, with nothing of the pipe.
void StartHelper(const QString& pidFile)
{
    const QByteArray path = QFile::encodeName(pidFile);
    if (::fork() != 0)
        return;
    ::setsid();
    ::signal(SIGTERM, SIG_IGN);
    ::close(kReadFd);
    ::close(kWriteFd);
    QFile pid(QString::fromLocal8Bit(path));
    if (pid.open(QIODevice::WriteOnly))
        pid.write(QByteArray::number(::getpid()));
    pid.close();
    ::sleep(120);
    ::_exit(0);
}

Script ReadScript()
{
    Script s;
    QFile f(qEnvironmentVariable("LUMACAP_STANDIN_SCRIPT"));
    if (!f.open(QIODevice::ReadOnly))
        return s;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QString& key = words[0];
        if (key == QLatin1String("content") && words.size() == 3) {
            s.contentWidth = words[1].toInt();
            s.contentHeight = words[2].toInt();
        } else if (key == QLatin1String("colour") && words.size() == 2) {
            s.colour = QColor::fromString(words[1]).rgb();
        } else if (key == QLatin1String("pidfile") && words.size() == 2) {
            QFile pid(words[1]);
            if (pid.open(QIODevice::WriteOnly))
                pid.write(QByteArray::number(::getpid()));
        } else if (key == QLatin1String("helper") && words.size() == 2) {
            StartHelper(words[1]);
        } else if (key == QLatin1String("answer") && words.size() == 3) {
            s.answers.insert(words[1], words[2]);
        } else if (key == QLatin1String("capture")) {
            s.captures = words.mid(1);
        } else {
            std::fprintf(stderr, "standin: script line not understood: %s\n", qPrintable(line));
        }
    }
    return s;
}

void WriteAll(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n
            = ::write(kWriteFd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ::_exit(0); // the other end has gone: so do we
        done += n;
    }
}

QByteArray Frame(const QJsonObject& message)
{
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\0';
}

QByteArray SolidPngBase64(int width, int height, QRgb colour)
{
    return SolidPng(width, height, colour).toBase64();
}

class StandIn {
public:
    explicit StandIn(Script script)
        : FScript(std::move(script))
    {
    }

    int Run();

private:
    void Handle(const QJsonObject& request);
    QJsonObject Answer(const QString& method);
    void Capture(const QJsonObject& request, const QJsonObject& params);
    bool Misbehave(const QString& action); // exit, freeze or silent; false for others
    void Navigate(const QJsonObject& request, const QString& url);
    void Reply(const QJsonObject& request, const QJsonObject& result);
    void Respond(
        const QJsonObject& request, const char* key, const QJsonValue& value, int delayMs = 0);
    void Event(const char* method, const QJsonObject& params, bool onPage = true);
    void SendDue();
    int MsUntilNextDue() const;

    struct Later {
        Clock::time_point due;
        QByteArray frame;
    };

    Script FScript;
    bool FNavigated = false; // the page's first navigation has come
    int FViewportWidth = 1440;
    int FViewportHeight = 900;
    int FCaptures = 0;
    std::vector<Later> FLater;
};

int StandIn::Run()
{
    QByteArray pending;
    char buf[65536];
    for (;;) {
        pollfd p { kReadFd, POLLIN, 0 };
        const int ready = ::poll(&p, 1, MsUntilNextDue());
        if (ready < 0 && errno != EINTR)
            return 1;
        SendDue();
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(kReadFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0; // lumacap closed the pipe
        pending.append(buf, n);
        for (qsizetype nul; (nul = pending.indexOf('\0')) >= 0;) {
            const QJsonDocument doc = QJsonDocument::fromJson(pending.left(nul));
            pending.remove(0, nul + 1);
            if (doc.isObject())
                Handle(doc.object());
        }
    }
}

void StandIn::Handle(const QJsonObject& request)
{
    const QString method = request.value(QLatin1String("method")).toString();
    const QJsonObject params = request.value(QLatin1String("params")).toObject();
    if (method == QLatin1String("Page.captureScreenshot"))
        return Capture(request, params);
    const bool making = !FNavigated && method.startsWith(QLatin1String("Emulation."));
    const QString action = making ? QString() : FScript.answers.value(method);
    std::fprintf(stderr, "standin: %s%s\n", qPrintable(method),
        action.isEmpty() ? "" : qPrintable(QStringLiteral(" -> ") + action));
    if (!action.isEmpty() && action != QLatin1String("reply-exit")) {
        QJsonObject wrong = request;
        wrong.insert(QLatin1String("id"), request.value(QLatin1String("id")).toInt() + 7);
        if (action == QLatin1String("wrongid"))
            Reply(wrong, Answer(method));
        else if (!Misbehave(action))
            std::fprintf(stderr, "standin: answer not understood: %s\n", qPrintable(action));
        return;
    }
    if (method == QLatin1String("Page.navigate")) {
        FNavigated = true;
        return Navigate(request, params.value(QLatin1String("url")).toString());
    }
    if (method == QLatin1String("Emulation.setDeviceMetricsOverride")) {
        FViewportWidth = params.value(QLatin1String("width")).toInt(FViewportWidth);
        FViewportHeight = params.value(QLatin1String("height")).toInt(FViewportHeight);
    }
    Reply(request, Answer(method));
    if (method == QLatin1String("Target.closeTarget"))
        Event("Target.targetDestroyed", { { "targetId", kTargetId } }, false);
    if (method == QLatin1String("Browser.close") || action == QLatin1String("reply-exit"))
        ::_exit(0);
}

bool StandIn::Misbehave(const QString& action)
{
    if (action == QLatin1String("exit"))
        ::_exit(0);
    if (action == QLatin1String("freeze")) {
        ::raise(SIGSTOP);
        return true;
    }
    return action == QLatin1String("silent");
}

QJsonObject StandIn::Answer(const QString& method)
{
    if (method == QLatin1String("Browser.getVersion"))
        return { { "protocolVersion", "1.3" }, { "product", "StandIn/1.0" } };
    if (method == QLatin1String("Target.createTarget"))
        return { { "targetId", kTargetId } };
    if (method == QLatin1String("Target.attachToTarget"))
        return { { "sessionId", kSessionId } };
    if (method == QLatin1String("Target.closeTarget"))
        return { { "success", true } };
    if (method == QLatin1String("Browser.getWindowForTarget"))
        return { { "windowId", 1 } };
    if (method == QLatin1String("Page.getLayoutMetrics")) {
        const int w = FScript.contentWidth > 0 ? FScript.contentWidth : FViewportWidth;
        const int h = FScript.contentHeight > 0 ? FScript.contentHeight : FViewportHeight;
        const QJsonObject viewport { { "pageX", 0 }, { "pageY", 0 },
            { "clientWidth", FViewportWidth }, { "clientHeight", FViewportHeight } };
        const QJsonObject content { { "x", 0 }, { "y", 0 }, { "width", w }, { "height", h } };
        return { { "layoutViewport", viewport }, { "cssLayoutViewport", viewport },
            { "contentSize", content }, { "cssContentSize", content } };
    }
    return {};
}

void StandIn::Capture(const QJsonObject& request, const QJsonObject& params)
{
    const QJsonObject clip = params.value(QLatin1String("clip")).toObject();
    const int w = clip.value(QLatin1String("width")).toInt(FViewportWidth);
    const int h = clip.value(QLatin1String("height")).toInt(FViewportHeight);
    const QStringList& plan = FScript.captures;
    const QString action = plan.isEmpty() ? QStringLiteral("png")
                                          : plan[std::min<qsizetype>(FCaptures, plan.size() - 1)];
    ++FCaptures;
    std::fprintf(stderr, "standin: Page.captureScreenshot #%d y=%d %dx%d -> %s\n", FCaptures,
        clip.value(QLatin1String("y")).toInt(), w, h, qPrintable(action));

    const auto image = [&] { return QString::fromLatin1(SolidPngBase64(w, h, FScript.colour)); };
    if (action == QLatin1String("png")) {
        Reply(request, { { "data", image() } });
    } else if (action == QLatin1String("broken")) {
        const QByteArray png = QByteArray::fromBase64(SolidPngBase64(w, h, FScript.colour));
        Reply(request, { { "data", QString::fromLatin1(png.left(png.size() / 2).toBase64()) } });
    } else if (action == QLatin1String("small")) {
        Reply(
            request, { { "data", QString::fromLatin1(SolidPngBase64(100, 100, FScript.colour)) } });
    } else if (action == QLatin1String("empty")) {
        Reply(request, { { "data", "" } });
    } else if (action == QLatin1String("nodata")) {
        Reply(request, {});
    } else if (action == QLatin1String("error")) {
        Respond(request, "error",
            QJsonObject { { "code", -32000 }, { "message", "Unable to capture" } });
    } else if (action == QLatin1String("late")) {
        Reply(request, { { "data", "" } });
        Respond(request, "result", QJsonObject { { "data", image() } }, kLateMs);
    } else if (action == QLatin1String("huge")) {
        const QByteArray head
            = "{\"id\":" + QByteArray::number(request.value(QLatin1String("id")).toInt())
            + ",\"result\":{\"data\":\"";
        WriteAll(head);
        const QByteArray chunk(1 << 20, 'A');
        for (int i = 0; i < 600; ++i)
            WriteAll(chunk);
    } else if (action == QLatin1String("wrongid")) {
        QJsonObject wrong = request;
        wrong.insert(QLatin1String("id"), request.value(QLatin1String("id")).toInt() + 7);
        Reply(wrong, { { "data", image() } });
    } else {
        Misbehave(action); // "silent" and anything unknown: no answer
    }
}

void StandIn::Navigate(const QJsonObject& request, const QString& url)
{
    // The page "loads" at once, with the events the engine waits for.
    Reply(request, { { "frameId", kTargetId }, { "loaderId", kLoaderId } });
    Event("Page.frameNavigated",
        { { "frame",
            QJsonObject { { "id", kTargetId }, { "loaderId", kLoaderId }, { "url", url },
                { "mimeType", "text/html" } } } });
    Event("Network.responseReceived",
        { { "requestId", kLoaderId }, { "loaderId", kLoaderId }, { "frameId", kTargetId },
            { "type", "Document" },
            { "response", QJsonObject { { "url", url }, { "status", 200 } } } });
    Event("Page.loadEventFired", { { "timestamp", 1.0 } });
    Event("Page.frameStoppedLoading", { { "frameId", kTargetId } });
}

void StandIn::Reply(const QJsonObject& request, const QJsonObject& result)
{
    Respond(request, "result", result);
}

void StandIn::Respond(
    const QJsonObject& request, const char* key, const QJsonValue& value, int delayMs)
{
    QJsonObject reply { { "id", request.value(QLatin1String("id")) }, { key, value } };
    if (request.contains(QLatin1String("sessionId")))
        reply.insert(QLatin1String("sessionId"), request.value(QLatin1String("sessionId")));
    if (delayMs <= 0)
        return WriteAll(Frame(reply));
    FLater.push_back({ Clock::now() + std::chrono::milliseconds(delayMs), Frame(reply) });
}

void StandIn::Event(const char* method, const QJsonObject& params, bool onPage)
{
    QJsonObject event { { "method", method }, { "params", params } };
    if (onPage)
        event.insert(QLatin1String("sessionId"), kSessionId);
    WriteAll(Frame(event));
}

void StandIn::SendDue()
{
    const auto now = Clock::now();
    for (auto it = FLater.begin(); it != FLater.end();) {
        if (it->due > now) {
            ++it;
            continue;
        }
        WriteAll(it->frame);
        it = FLater.erase(it);
    }
}

int StandIn::MsUntilNextDue() const
{
    if (FLater.empty())
        return -1;
    auto next = FLater.front().due;
    for (const Later& l : FLater)
        next = std::min(next, l.due);
    const auto ms
        = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, ms));
}

} // namespace

int main()
{
    std::signal(SIGPIPE, SIG_IGN);
    return StandIn(ReadScript()).Run();
}
