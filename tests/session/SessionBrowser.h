// Capture sessions on real pages (TDevToolsChromium) over a scripted
// transport, with the browser played by the test: it creates targets,
// answers each command as a page of horizontal stripes would, tells of loads,
// and holds or alters the answers a case scripts. Time is the test's: the
// sessions' timers tick in the order they are due on a fake clock, which is
// also the sessions' TickCount.
#pragma once

#include "CaptureSession.h"
#include "DevToolsChromium.h"
#include "EngineLog.h"
#include "PageScripts.h"
#include "ScriptedTransport.h"
#include "TestPng.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sessiontest {

using Command = enginetest::ScriptedTransport::Command;

// What the browser does with one command.
struct Reply {
    enum Kind { AsThePage, Result, Error, Hold } What = AsThePage;
    std::string Json; // the result or the error object
};
inline Reply Result(std::string json)
{
    return { Reply::Result, std::move(json) };
}
inline Reply Error(std::string json = R"({"code":-32000,"message":"Unable to capture"})")
{
    return { Reply::Error, std::move(json) };
}
inline const Reply kHold { Reply::Hold, {} };
inline const Reply kAsThePage {};

inline std::string ScreenshotResult(const QByteArray& png)
{
    return R"({"data":")" + png.toBase64().toStdString() + R"("})";
}

// The colours of a page's stripes, top down, over and over.
inline const QRgb kStripes[] = { qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255) };

// A page of the browser with a capture session on it, and what the session said.
struct Page {
    // The page as the browser lays it out and draws it.
    int Width = 800;
    int Height = 2000;
    int Stripe = 700; // rows of one colour
    int Status = 200; // the document's HTTP status
    bool LoadsAtOnce = true; // the load events follow the navigate's answer
    // Scripted answers to this page's commands, by method, taken in order;
    // once a method's list is used up the page answers as itself.
    std::map<std::string, std::deque<Reply>> Script;

    std::string Target; // "T1", once the browser has created it
    std::string Session; // "S1"
    std::unique_ptr<TDevToolsChromium> Chromium;
    std::unique_ptr<TCaptureSession> Capture;

    QStringList Log; // the session's trace lines
    std::vector<std::string> Statuses; // "stage: text" of each StatusChanged
    std::vector<int> Progress;
    int Finishes = 0;
    int Failures = 0;
    TCaptureResult Finished;
    TCaptureFailure Failed;
    int Loads = 0; // loads of the main frame told so far
    uint32_t FailedAt = 0; // the fake clock when Failed came

    // The page's picture: the rows [y, y + h) of the stripes, w wide.
    QByteArray Draw(int w, int h, int y) const
    {
        QImage image(w, h, QImage::Format_RGB32);
        for (int row = 0; row < h; ++row) {
            const QRgb colour = kStripes[(y + row) / Stripe % 3];
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
            std::fill(line, line + w, colour);
        }
        return SavePng(image);
    }
    // The stripes of rows [0, h) as "R700 G700 B600".
    std::string Bands(int h) const
    {
        std::string out;
        for (int y = 0; y < h; y += Stripe)
            out += (out.empty() ? "" : " ") + std::string(1, "RGB"[y / Stripe % 3])
                + std::to_string(std::min(Stripe, h - y));
        return out;
    }
    bool LogHas(const QString& line) const { return Log.contains(line); }
    std::string LastStatus() const { return Statuses.empty() ? "" : Statuses.back(); }
};

// An image's rows at column x as runs of colours, "R700 G700 B600".
inline std::string Bands(const QImage& image, int x)
{
    std::string colours = ColumnColours(image, x);
    std::string out;
    for (size_t i = 0; i < colours.size();) {
        size_t j = i;
        while (j < colours.size() && colours[j] == colours[i])
            ++j;
        out += (out.empty() ? "" : " ") + std::string(1, colours[i]) + std::to_string(j - i);
        i = j;
    }
    return out;
}

inline QImage ReadImage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    return QImage::fromData(file.readAll(), "PNG").convertToFormat(QImage::Format_RGB32);
}

// The page scripts a session sends, by name.
inline std::string ScriptName(const QString& expression)
{
    if (expression == PreparePageScript())
        return "<prepare>";
    if (expression == QuietProbeScript())
        return "<quiet>";
    if (expression == RestorePageScript())
        return "<restore>";
    return expression.left(20).toStdString();
}

class SessionTest : public ::testing::Test {
protected:
    enginetest::ScriptedTransport transport;
    std::vector<std::unique_ptr<Page>> pages;
    uint32_t now = 1'000'000; // the fake clock, in ms
    uint32_t callBoundMs = kCallBoundMs;
    bool newestFirst = false; // the browser answers the latest command first
    std::vector<std::string> engineLog;
    QTemporaryDir dir;
    std::function<void()> writeBegun; // on the delivery worker, as a file's write begins

    void SetUp() override
    {
        SetEngineLogSinks(
            { [this](const QString& line) { engineLog.push_back(line.toStdString()); }, {} });
    }
    void TearDown() override
    {
        // Not one widget: the sessions and their pages live without a window.
        EXPECT_TRUE(QApplication::allWidgets().isEmpty());
        // Nor did the page component have anything to complain of (a call
        // without a page, a creation gone wrong).
        EXPECT_EQ(engineLog, std::vector<std::string>());
        pages.clear(); // the sessions and their pages, while the transport is still there
        SetEngineLogSinks({});
    }

    // A new page of the browser, created, with its session; nothing loaded.
    Page& NewPage(int width = 800, int height = 2000)
    {
        auto page = std::make_unique<Page>();
        Page& p = *page;
        p.Width = width;
        p.Height = height;
        pages.push_back(std::move(page));
        p.Chromium = std::make_unique<TDevToolsChromium>(
            [this]() -> TDevToolsTransport* { return &transport; });
        TSessionServices services;
        services.Log = [&p](const QString& line) { p.Log << line; };
        services.TickCount = [this] { return now; };
        services.CallBoundMs = callBoundMs;
        services.ShotsDir = dir.filePath(QStringLiteral("shots"));
        services.WriteBegun = [this] {
            if (writeBegun)
                writeBegun();
        };
        p.Capture = std::make_unique<TCaptureSession>(p.Chromium.get(), services);
        TCaptureSession* s = p.Capture.get();
        QObject::connect(s, &TCaptureSession::StatusChanged, [&p](TStage stage, const QString& t) {
            p.Statuses.push_back(std::to_string(stage) + ": " + t.toStdString());
        });
        QObject::connect(s, &TCaptureSession::ProgressChanged,
            [&p](int percent) { p.Progress.push_back(percent); });
        QObject::connect(s, &TCaptureSession::Finished, [&p](const TCaptureResult& r) {
            ++p.Finishes;
            p.Finished = r;
        });
        QObject::connect(s, &TCaptureSession::Failed, [this, &p](const TCaptureFailure& f) {
            ++p.Failures;
            p.Failed = f;
            p.FailedAt = now;
        });
        EXPECT_TRUE(p.Chromium->CreateBrowser(nullptr));
        Run();
        EXPECT_TRUE(p.Chromium->Initialized());
        return p;
    }

    // Options of a full-page capture of the page into the test's folder.
    TShotOptions Options(const QString& name = QStringLiteral("out.png"), int width = 800) const
    {
        TShotOptions options;
        options.Url = QStringLiteral("http://127.0.0.1:8000/") + name;
        options.Width = width;
        options.AutoMode = true;
        options.OutPath = dir.filePath(name);
        return options;
    }

    // Plays the browser until nothing is left to do or until() holds:
    // answers what is not held, hands over the posted events and ticks the
    // timer due first.
    void Run(const std::function<bool()>& until = {}, int limit = 5000)
    {
        for (int step = 0; step < limit; ++step) {
            NoteSendTimes();
            if (until && until())
                return;
            if (AnswerOne())
                continue;
            bool waited = false;
            for (const auto& page : pages)
                waited = page->Capture->WaitForDelivery() || waited;
            QCoreApplication::sendPostedEvents();
            if (waited)
                continue;
            if (HasAnswerable())
                continue;
            if (!TickNextTimer())
                return;
        }
        ADD_FAILURE() << "the browser was still busy after " << limit << " steps";
    }

    // The fake clock when a command went out.
    uint32_t SentAt(const std::string& session, const std::string& method, int nth = 0)
    {
        NoteSendTimes();
        for (const Command& c : transport.Sent) {
            if (c.Session == session && c.Method == method && nth-- == 0)
                return sentAt[c.Id];
        }
        ADD_FAILURE() << "no " << method << " on " << session;
        return 0;
    }

    // The held commands are answered from now on, with this reply.
    void Release(const Reply& reply = kAsThePage)
    {
        for (int64_t id : held)
            late[id] = reply;
        held.clear();
    }

    // Events of a page's session, or of the browser's when page is null.
    void PageEvent(const Page* page, const std::string& method, const std::string& params = "{}")
    {
        transport.Event(method, params, page ? page->Session : std::string());
    }
    // The main frame's load of url, as the browser tells it.
    void LoadEvents(Page& p, const std::string& url)
    {
        const std::string loader = "L" + std::to_string(++p.Loads);
        PageEvent(&p, "Network.requestWillBeSent",
            R"({"requestId":")" + loader + R"(","loaderId":")" + loader + R"(","frameId":")"
                + p.Target + R"(","type":"Document","request":{"url":")" + url + R"("}})");
        PageEvent(&p, "Page.frameNavigated",
            R"({"frame":{"id":")" + p.Target + R"(","loaderId":")" + loader + R"(","url":")" + url
                + R"("}})");
        PageEvent(&p, "Network.responseReceived",
            R"({"requestId":")" + loader + R"(","loaderId":")" + loader
                + R"(","type":"Document","response":{"status":)" + std::to_string(p.Status) + "}}");
        PageEvent(&p, "Network.loadingFinished", R"({"requestId":")" + loader + R"("})");
        PageEvent(&p, "Page.loadEventFired");
    }

    // The commands sent to a page, as "method params", from the index `from`
    // of the transport's list on; the page scripts by name.
    std::vector<std::string> Wire(const Page& p, size_t from = 0) const
    {
        std::vector<std::string> out;
        for (size_t i = from; i < transport.Sent.size(); ++i) {
            const Command& c = transport.Sent[i];
            if (c.Session != p.Session)
                continue;
            std::string params = c.Params;
            if (c.Method == "Runtime.evaluate") {
                const QJsonObject o
                    = QJsonDocument::fromJson(QByteArray::fromStdString(c.Params)).object();
                params = ScriptName(o.value(QLatin1String("expression")).toString());
            }
            out.push_back(c.Method + ' ' + params);
        }
        return out;
    }
    // How many of a page's commands were of this method.
    int Count(const Page& p, const std::string& method) const
    {
        int n = 0;
        for (const Command& c : transport.Sent)
            n += c.Session == p.Session && c.Method == method;
        return n;
    }
    // Every timer of every session is still.
    bool AllStill() const
    {
        for (const auto& page : pages) {
            for (QTimer* t : page->Capture->findChildren<QTimer*>()) {
                if (t->isActive() && t->objectName() != QLatin1String("tmrCallDeadline"))
                    return false;
            }
        }
        return true;
    }

private:
    // Time moves only between the steps of Run: whatever was sent since the
    // last step went out now.
    void NoteSendTimes()
    {
        for (const Command& c : transport.Sent)
            sentAt.emplace(c.Id, now);
    }

    Page* PageOf(const std::string& session) const
    {
        for (const auto& page : pages) {
            if (!session.empty() && page->Session == session)
                return page.get();
        }
        return nullptr;
    }

    bool Answerable(const Command& c) const { return c.OnReply && !held.count(c.Id); }
    bool HasAnswerable() const
    {
        for (const Command& c : transport.Sent) {
            if (Answerable(c))
                return true;
        }
        return false;
    }

    // Answers one command: the oldest (or the newest) not held.
    bool AnswerOne()
    {
        const size_t n = transport.Sent.size();
        for (size_t k = 0; k < n; ++k) {
            const size_t i = newestFirst ? n - 1 - k : k;
            if (!Answerable(transport.Sent[i]))
                continue;
            Answer(i);
            return true;
        }
        return false;
    }

    void Answer(size_t index)
    {
        // A copy: the answer makes the session send more, which may move the list.
        const Command c = transport.Sent[index];
        Page* page = PageOf(c.Session);
        Reply reply = kAsThePage;
        if (late.count(c.Id)) {
            reply = late[c.Id];
        } else if (page && !answeredOnce.count(c.Id)) {
            auto it = page->Script.find(c.Method);
            if (it != page->Script.end() && !it->second.empty()) {
                reply = it->second.front();
                it->second.pop_front();
            }
        }
        answeredOnce.insert(c.Id);
        if (reply.What == Reply::Hold) {
            held.insert(c.Id);
            return;
        }
        std::string body;
        if (reply.What == Reply::Error)
            body = R"("error":)" + reply.Json;
        else
            body = R"("result":)" + (reply.What == Reply::Result ? reply.Json : AsThePage(c, page));
        TDevToolsMessage m;
        m.Value = TCefValue::Parse(R"({"id":)" + std::to_string(c.Id) + ',' + body + '}');
        TDevToolsTransport::TReplyHandler handler = std::move(transport.Sent[index].OnReply);
        transport.Sent[index].OnReply = nullptr;
        handler(m);
        if (page && c.Method == "Page.navigate" && page->LoadsAtOnce
            && reply.What == Reply::AsThePage)
            LoadEvents(*page, Param(c, "url").toString().toStdString());
    }

    static QJsonValue Param(const Command& c, const char* key)
    {
        return QJsonDocument::fromJson(QByteArray::fromStdString(c.Params))
            .object()
            .value(QLatin1String(key));
    }

    // The browser's own answer to a command.
    std::string AsThePage(const Command& c, Page* page)
    {
        if (c.Method == "Target.createTarget") {
            Page* next = nullptr;
            for (const auto& p : pages) {
                if (p->Target.empty()) {
                    next = p.get();
                    break;
                }
            }
            const std::string n = std::to_string(++targets);
            if (next) {
                next->Target = "T" + n;
                next->Session = "S" + n;
            }
            return R"({"targetId":"T)" + n + R"("})";
        }
        if (c.Method == "Target.attachToTarget")
            return R"({"sessionId":"S)" + Param(c, "targetId").toString().mid(1).toStdString()
                + R"("})";
        if (c.Method == "Target.createBrowserContext")
            return R"({"browserContextId":"C)" + std::to_string(++contexts) + R"("})";
        if (!page)
            return "{}";
        if (c.Method == "Page.navigate")
            return R"({"frameId":")" + page->Target + R"(","loaderId":"L)"
                + std::to_string(page->Loads + 1) + R"("})";
        if (c.Method == "Page.getLayoutMetrics")
            return Metrics(page->Width, page->Height);
        if (c.Method == "Page.captureScreenshot") {
            const QJsonObject clip = Param(c, "clip").toObject();
            return ScreenshotResult(page->Draw(clip.value(QLatin1String("width")).toInt(),
                clip.value(QLatin1String("height")).toInt(),
                clip.value(QLatin1String("y")).toInt()));
        }
        if (c.Method == "Runtime.evaluate")
            return R"({"result":{"type":"object","value":{}}})"; // nothing to prepare, quiet
        return "{}";
    }

    static std::string Metrics(int width, int height)
    {
        const std::string size = R"({"x":0,"y":0,"width":)" + std::to_string(width)
            + R"(,"height":)" + std::to_string(height) + "}";
        return R"({"layoutViewport":{"pageX":0,"pageY":0,"clientWidth":800,"clientHeight":900},)"
               R"("contentSize":)"
            + size + R"(,"cssContentSize":)" + size + "}";
    }

    bool TickNextTimer()
    {
        QTimer* next = nullptr;
        uint32_t nextDue = 0;
        for (const auto& page : pages) {
            for (QTimer* t : page->Capture->findChildren<QTimer*>()) {
                auto it = due.find(t);
                if (!t->isActive()) {
                    if (it != due.end())
                        due.erase(it);
                    continue;
                }
                if (it == due.end())
                    it = due.emplace(t, now + static_cast<uint32_t>(t->interval())).first;
                if (!next || it->second < nextDue) {
                    next = t;
                    nextDue = it->second;
                }
            }
        }
        if (!next)
            return false;
        now = nextDue;
        due[next] = now + static_cast<uint32_t>(next->interval());
        QMetaObject::invokeMethod(next, "timeout");
        return true;
    }

    int targets = 0;
    int contexts = 0;
    std::set<int64_t> held; // commands the browser does not answer (yet)
    std::set<int64_t> answeredOnce; // commands whose scripted reply was taken
    std::map<int64_t, Reply> late; // the replies of held commands released
    std::map<int64_t, uint32_t> sentAt; // the fake clock when each command went out
    std::map<QTimer*, uint32_t> due; // when each running timer ticks next
};

} // namespace sessiontest
