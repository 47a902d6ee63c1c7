// Runs of many pages with the real lumacap and the real browser: pages that
// fail alone among good ones, a run ended by a signal and the rerun that
// finishes it, the browser killed under running pages, a context per page,
// shards into one folder, and the names and arguments of a batch.
#include "E2eSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>

namespace {

// A page of two bands and a line of text: its image shows whether the batch
// lays out and captures it as a single run does.
std::string BandsPage(const char* top, const char* bottom, int height)
{
    const std::string half = std::to_string(height / 2);
    return "<!DOCTYPE html><html><head><style>html,body{margin:0}div{height:" + half
        + "px;font:20px sans-serif}</style></head><body><div style='background:" + top
        + "'>Some text to lay out, as a single run would</div><div style='background:" + bottom
        + "'></div></body></html>";
}

// Sets a cookie and an item of storage, after painting what it found of
// them: green when nothing (a fresh context), red when an earlier page's;
// the top strip is blue once its own cookie reads back (cookies work here).
const char* const kProbePage = R"(<!DOCTYPE html><html><head><style>
html,body{margin:0;height:100%}#own{height:100px;background:#000}</style></head><body>
<div id=own></div><script>
const seen = document.cookie.includes('lumacap_seen=1') || localStorage.getItem('lumacap_seen');
document.body.style.background = seen ? '#ff0000' : '#00ff00';
document.cookie = 'lumacap_seen=1; max-age=3600; path=/';
localStorage.setItem('lumacap_seen', '1');
if (document.cookie.includes('lumacap_seen=1'))
  document.getElementById('own').style.background = '#0000ff';
</script></body></html>)";

// A page whose load never ends (its image never comes) and whose renderer
// runs a worker: the worker's thread tells that renderer from the others.
const char* const kWorkerPage = R"(<!DOCTYPE html><html><body><script>
new Worker(URL.createObjectURL(new Blob(['setInterval(() => {}, 1000)'])));
</script><img src="/never"></body></html>)";

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray CommandLine(const QString& pid)
{
    return ReadFile("/proc/" + pid + "/cmdline").replace('\0', ' ');
}

// Those of pids that are still browser processes (a renderer's command line
// does not name the profile, so BrowserProcesses does not see it).
QStringList BrowsersAmong(const QStringList& pids)
{
    QStringList alive;
    for (const QString& pid : pids)
        if (CommandLine(pid).contains("chromium"))
            alive << pid + " " + QString::fromLocal8Bit(CommandLine(pid).left(120));
    return alive;
}

// The renderer among pids that runs a dedicated worker; 0 when none.
int WorkerRenderer(const QStringList& pids)
{
    for (const QString& pid : pids) {
        if (!CommandLine(pid).contains("--type=renderer"))
            continue;
        for (const QString& task : QDir("/proc/" + pid + "/task").entryList(QDir::Dirs))
            if (ReadFile("/proc/" + pid + "/task/" + task + "/comm").startsWith("DedicatedWorker"))
                return pid.toInt();
    }
    return 0;
}

// The report's lines, each of which must be one JSON object.
std::vector<QJsonObject> ReadReport(const QString& path)
{
    std::vector<QJsonObject> lines;
    const QByteArray text = ReadFile(path);
    EXPECT_TRUE(text.isEmpty() || text.endsWith('\n')) << "a cut last line";
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error {};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        EXPECT_TRUE(error.error == QJsonParseError::NoError && doc.isObject())
            << line.toStdString();
        lines.push_back(doc.object());
    }
    return lines;
}

std::map<QString, QJsonObject> ByAddress(const std::vector<QJsonObject>& lines)
{
    std::map<QString, QJsonObject> by;
    for (const QJsonObject& o : lines) {
        const QString address = o.value("address").toString();
        EXPECT_FALSE(by.count(address)) << "twice in the report: " << address.toStdString();
        by[address] = o;
    }
    return by;
}

QStringList OkPaths(const QByteArray& out)
{
    QStringList paths;
    for (const QByteArray& line : out.split('\n'))
        if (line.startsWith("OK "))
            paths << QString::fromUtf8(line.mid(3));
    return paths;
}

QSet<QString> OkSet(const QByteArray& out)
{
    const QStringList paths = OkPaths(out);
    return QSet<QString>(paths.begin(), paths.end());
}

// The pages among urls that the log says were started ("Batch: page N
// [address] starts"), in the order of the log.
QStringList StartedPages(const QString& log, const QStringList& urls)
{
    static const QRegularExpression starts(QStringLiteral("Batch: page \\d+ \\[(\\S+)\\] starts"));
    QStringList pages;
    for (auto it = starts.globalMatch(log); it.hasNext();)
        if (const QString url = it.next().captured(1); urls.contains(url))
            pages << url;
    return pages;
}

// The pids of the browsers the log says were started, in order.
QList<int> StartedBrowsers(const QString& log)
{
    static const QRegularExpression started(QStringLiteral("browser \\[.*\\] started, pid=(\\d+)"));
    QList<int> pids;
    for (auto it = started.globalMatch(log); it.hasNext();)
        pids << it.next().captured(1).toInt();
    return pids;
}

// Reads what the run has written to standard output so far.
bool WaitForOutput(QProcess& p, QByteArray& out, const QByteArray& text, int timeoutMs)
{
    return WaitFor(
        [&] {
            p.waitForReadyRead(20);
            out += p.readAllStandardOutput();
            return out.contains(text);
        },
        timeoutMs);
}

// The colour of the i-th page that SlowPages serves.
QRgb SlowColour(int i)
{
    static const QRgb colours[] = { qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
        qRgb(255, 255, 0), qRgb(0, 255, 255), qRgb(255, 0, 255), qRgb(128, 128, 0),
        qRgb(0, 128, 128), qRgb(128, 0, 128), qRgb(255, 128, 0) };
    return colours[i % 10];
}

class Batch : public ::testing::Test {
protected:
    TestHttpServer server;
    LumacapHome home;

    QString Path(const QString& name) const { return home.Dir() + name; }
    QString OutDir() const { return Path("out"); }
    QString ReportPath() const { return Path("report.jsonl"); }
    std::string Why() const { return home.Log().right(6000).toStdString(); }

    QString WriteList(const QStringList& lines, const QString& name = "list.txt") const
    {
        QFile f(Path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write((lines.join('\n') + '\n').toUtf8());
        return f.fileName();
    }
    QStringList BatchArgs(const QString& list, int jobs) const
    {
        return { "--list", list, "--out-dir", OutDir(), "--jobs", QString::number(jobs), "--report",
            ReportPath(), "--wait", "0" };
    }
    // Serves count pages under prefix, each of its own colour, the first at
    // once and the rest delayMs later, and gives their addresses.
    QStringList SlowPages(const std::string& prefix, int count, int delayMs)
    {
        QStringList urls;
        for (int i = 0; i < count; ++i) {
            TestHttpServer::Response r;
            const std::string colour = Hex(SlowColour(i)).toStdString();
            r.body = BandsPage(colour.c_str(), colour.c_str(), 1200);
            r.delayMs = i == 0 ? 0 : delayMs;
            const std::string path = prefix + std::to_string(i);
            server.Route(path, r);
            urls << server.Url(path);
        }
        return urls;
    }
    // Neither this home's browser nor any of seen (the processes once below lumacap).
    void ExpectNoBrowserLeft(const QStringList& seen = {}) const
    {
        QStringList left;
        WaitFor(
            [&] {
                left = home.BrowserProcesses() + BrowsersAmong(seen);
                return left.isEmpty();
            },
            5000);
        EXPECT_TRUE(left.isEmpty()) << left.join('\n').toStdString();
    }
    // The PNGs in the output folder, by full path.
    QSet<QString> Images() const
    {
        QSet<QString> found;
        for (const QString& name : QDir(OutDir()).entryList({ "*.png" }, QDir::Files))
            found << OutDir() + "/" + name;
        return found;
    }
};

} // namespace

// A page that does not load, one that never stops loading, one whose renderer
// is killed, and a 404 among good pages: each failure ends by its own bound
// while the rest are captured as single runs capture them.
TEST_F(Batch, FailingPagesFailAloneAmongGoodOnes)
{
    // One safe capture in a single run, three slabs of the smaller budget of
    // many pages at once: stitched, it must be the single run's image.
    server.Page("/tall", BandsPage("#ff0000", "#0000ff", 6000));
    server.Page("/short", BandsPage("#00ff00", "#ffff00", 700));
    TestHttpServer::Response hang;
    hang.hang = true;
    server.Route("/hang", hang);
    server.Route("/never", hang);
    server.Page("/worker", kWorkerPage);
    const QString refused = QStringLiteral("http://127.0.0.1:%1/refused").arg(ClosedPort());
    const QString hangUrl = server.Url("/hang");
    // Another site than the rest: a renderer of its own.
    const QString crashUrl = QStringLiteral("http://localhost:%1/worker").arg(server.Port());
    const QStringList good = { server.Url("/tall"), server.Url("/missing"), server.Url("/short") };
    // Three at once: the hang and the crash hold two, the rest pass through the third.
    QProcess p;
    ASSERT_TRUE(home.Start(
        p, BatchArgs(WriteList({ hangUrl, crashUrl, good[0], refused, good[1], good[2] }), 3)));
    QElapsedTimer clock;
    clock.start();

    // The renderer crash: its renderer killed from outside, as the kernel's
    // out-of-memory killer would (a page cannot crash its renderer on demand).
    int renderer = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            renderer = WorkerRenderer(DescendantProcesses(QString::number(p.processId())));
            return renderer > 0;
        },
        30000))
        << Why();
    const QStringList tree = DescendantProcesses(QString::number(p.processId()));
    ASSERT_EQ(::kill(renderer, SIGKILL), 0);

    ASSERT_TRUE(p.waitForFinished(90000)) << Why();
    const qint64 elapsed = clock.elapsed();
    const QByteArray out = p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 5) << err.toStdString() << Why();
    EXPECT_TRUE(home.Log().contains("the capture budget of many pages at once (4M px) -> CHUNKED "
                                    "capture: 3 slabs of 1440x2777"))
        << Why();
    // The hang's own bound is 30 s; nothing else waits for it.
    EXPECT_LT(elapsed, 45000);

    const std::vector<QJsonObject> lines = ReadReport(ReportPath());
    EXPECT_EQ(lines.size(), 6u);
    std::map<QString, QJsonObject> report = ByAddress(lines);
    const struct {
        QString url;
        const char* error; // in the report's error and on standard error
        int minMs, maxMs;
    } failures[] = {
        { refused, "ERR_CONNECTION_REFUSED", 0, 15000 },
        { hangUrl, "did not load within 30 s", 29000, 40000 },
        { crashUrl, "renderer", 0, 30000 },
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.url.toStdString());
        const QJsonObject o = report[f.url];
        EXPECT_EQ(o.value("status").toString(), "failed");
        EXPECT_TRUE(o.value("exit_code").toInt() == 3 || o.value("exit_code").toInt() == 4)
            << o.value("exit_code").toInt();
        EXPECT_TRUE(o.value("error").toString().contains(f.error))
            << o.value("error").toString().toStdString();
        EXPECT_TRUE(o.value("width").isNull());
        EXPECT_EQ(o.value("attempts").toInt(), 1);
        EXPECT_GE(o.value("ms").toInt(), f.minMs);
        EXPECT_LE(o.value("ms").toInt(), f.maxMs);
        EXPECT_FALSE(QFileInfo::exists(o.value("output").toString()));
        EXPECT_TRUE(err.contains(("lumacap: " + f.url + ": ").toUtf8())) << err.toStdString();
    }

    // The good pages (the 404 among them, with its note) as their single runs give them.
    EXPECT_EQ(OkPaths(out).size(), 3) << out.toStdString();
    for (const QString& url : good) {
        SCOPED_TRACE(url.toStdString());
        const QJsonObject o = report[url];
        const QString file = o.value("output").toString();
        EXPECT_EQ(o.value("status").toString(), "captured");
        EXPECT_EQ(o.value("exit_code").toInt(), 0);
        EXPECT_TRUE(o.value("error").isNull());
        EXPECT_TRUE(OkPaths(out).contains(file)) << out.toStdString();
        EXPECT_LT(o.value("ms").toInt(), 20000) << "waited for the hang";
        const bool missing = url.endsWith("/missing");
        EXPECT_EQ(o.value("http_status").toInt(), missing ? 404 : 200);
        EXPECT_EQ(o.value("notes").toArray().size(), missing ? 1 : 0);
        if (missing) {
            EXPECT_TRUE(
                out.contains(("NOTE: " + url + ": the server answered HTTP status 404").toUtf8()))
                << out.toStdString();
        }

        const QString single = Path("single.png");
        const LumacapResult r = home.Run({ "--shot", url, "--out", single, "--wait", "0" });
        ASSERT_EQ(r.exitCode, 0) << Why();
        const QImage want = LoadPng(single);
        const QImage got = LoadPng(file);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_EQ(o.value("width").toInt(), want.width());
        EXPECT_EQ(o.value("height").toInt(), want.height());
        EXPECT_TRUE(got == want) << "the batch's image differs from the single run's";
    }
    EXPECT_TRUE(Temporaries(OutDir()).isEmpty());
    ExpectNoBrowserLeft(tree);
}

// Ended by a signal mid-run: no page starts after it, the running ones end
// within a bound, what finished is kept whole (files and report lines) and
// no browser is left; a rerun with --skip-existing takes only the rest.
TEST_F(Batch, InterruptedRunKeepsWhatFinishedAndTheRerunTakesTheRest)
{
    const struct {
        const char* name;
        int signal;
        int jobs; // 4: on two browsers
    } rows[] = { { "term", SIGTERM, 2 }, { "int", SIGINT, 4 } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(OutDir()).removeRecursively();
        const std::string prefix = std::string("/") + row.name + "/p";
        const QStringList urls = SlowPages(prefix, 8, 1500);
        const QString list = WriteList(urls);
        const qsizetype logFrom = home.Log().size(); // the log goes on from run to run
        QProcess p;
        ASSERT_TRUE(home.Start(p, BatchArgs(list, row.jobs)));
        QByteArray out;
        ASSERT_TRUE(WaitForOutput(p, out, "OK ", 60000)) << Why();
        const QStringList tree = DescendantProcesses(QString::number(p.processId()));
        EXPECT_FALSE(BrowsersAmong(tree).isEmpty());
        QElapsedTimer clock;
        clock.start();
        ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), row.signal), 0);
        ASSERT_TRUE(p.waitForFinished(30000)) << Why();
        EXPECT_LT(clock.elapsed(), 8000) << "the running pages were not ended within the bound";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 128 + row.signal) << Why();
        out += p.readAllStandardOutput();

        // Nothing started after the signal: the log's starts all come before
        // the close request, and no other page was asked of the server.
        const QString log = home.Log().mid(logFrom);
        const QStringList started = StartedPages(log, urls);
        const qsizetype closed = log.indexOf("Batch: close requested");
        EXPECT_GT(closed, log.lastIndexOf(QRegularExpression("Batch: page \\d+ .* starts")))
            << Why();
        EXPECT_LT(started.size(), urls.size()) << "nothing was left to interrupt";
        for (int i = 0; i < urls.size(); ++i)
            if (!started.contains(urls[i])) {
                EXPECT_EQ(server.Hits(prefix + std::to_string(i)), 0) << i;
            }

        // Every captured page's file whole, and no other file or temporary.
        const std::vector<QJsonObject> lines = ReadReport(ReportPath());
        QSet<QString> captured;
        for (const QJsonObject& o : lines)
            if (o.value("status").toString() == "captured")
                captured << o.value("output").toString();
        EXPECT_FALSE(captured.isEmpty());
        EXPECT_LT(captured.size(), urls.size());
        EXPECT_EQ(Images(), captured);
        for (const QString& file : captured)
            EXPECT_EQ(LoadPng(file).size(), QSize(1440, 1200)) << file.toStdString();
        EXPECT_EQ(OkSet(out), captured);
        EXPECT_TRUE(Temporaries(OutDir()).isEmpty())
            << Temporaries(OutDir()).join(' ').toStdString();
        ExpectNoBrowserLeft(tree);

        // The rerun: the captured ones are skipped (and not asked of the server again).
        std::map<int, int> hitsBefore;
        for (int i = 0; i < urls.size(); ++i)
            hitsBefore[i] = server.Hits(prefix + std::to_string(i));
        const LumacapResult r = home.Run(BatchArgs(list, 4) << "--skip-existing");
        EXPECT_EQ(r.exitCode, 0) << r.stdErr.toStdString() << Why();
        std::map<QString, QJsonObject> report = ByAddress(ReadReport(ReportPath()));
        EXPECT_EQ(report.size(), size_t(urls.size()));
        for (int i = 0; i < urls.size(); ++i) {
            SCOPED_TRACE(i);
            const QJsonObject o = report[urls[i]];
            const bool skipped = captured.contains(o.value("output").toString());
            EXPECT_EQ(o.value("status").toString(), skipped ? "skipped" : "captured");
            EXPECT_EQ(server.Hits(prefix + std::to_string(i)), hitsBefore[i] + (skipped ? 0 : 1));
            EXPECT_EQ(OkPaths(r.stdOut).contains(o.value("output").toString()), !skipped);
            EXPECT_EQ(LoadPng(o.value("output").toString()).size(), QSize(1440, 1200));
        }
        EXPECT_EQ(Images().size(), urls.size());
    }
}

// The pages of a run as the log tells them: which browser each page started
// on, which pages each browser took with it when it ended (the slow pages
// of these tests do not end before the kills, the first one aside), and the
// process of each browser as it last ran.
struct BrowserDeaths {
    std::map<QString, int> diedUnder; // url -> how many browsers ended under it
    std::map<int, int> pid; // browser -> its process, as last started
    int lastAgainOn = 0; // the browser the latest page taken again started on
    int deaths = 0;
};

BrowserDeaths ReadDeaths(const QString& log, const QStringList& urls)
{
    static const QRegularExpression line(QStringLiteral(
        "Batch: (?:page \\d+ \\[(\\S+)\\] starts on browser (\\d+) \\(attempt (\\d)|browser "
        "(\\d+) runs, pid (\\d+)|browser (\\d+) ended under)"));
    BrowserDeaths d;
    std::map<int, QStringList> on; // browser -> the pages running on it
    for (auto it = line.globalMatch(log); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (!m.captured(1).isEmpty()) {
            if (urls.contains(m.captured(1)) && m.captured(1) != urls[0])
                on[m.captured(2).toInt()] << m.captured(1);
            if (m.captured(3) == "2")
                d.lastAgainOn = m.captured(2).toInt();
        } else if (!m.captured(4).isEmpty()) {
            d.pid[m.captured(4).toInt()] = m.captured(5).toInt();
        } else {
            const int b = m.captured(6).toInt();
            for (const QString& url : on[b])
                ++d.diedUnder[url];
            on[b].clear();
            ++d.deaths;
        }
    }
    return d;
}

// A browser killed under running pages: a new one is started in its place,
// the pages it took with it are taken again (attempts 2) while the pages of
// the other browser go on untouched, and the rest are taken as well; killed
// again under a page taken again, that page fails (a page is taken again
// once) and the run goes on.
TEST_F(Batch, BrowserKilledMidRunIsStartedAgainAndTheRestTaken)
{
    const struct {
        const char* name;
        int kills;
        int exitCode;
    } rows[] = { { "once", 1, 0 }, { "twice", 2, 5 } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(OutDir()).removeRecursively();
        // Slow enough that no page but the first ends before a kill just after it starts.
        const QStringList urls = SlowPages(std::string("/") + row.name + "/k", 6, 2500);
        const qsizetype logFrom = home.Log().size();
        const auto log = [&] { return home.Log().mid(logFrom); };
        QProcess p;
        // Three at once: two browsers, one with two pages, one with one.
        ASSERT_TRUE(home.Start(p, BatchArgs(WriteList(urls), 3)));
        QByteArray out;
        ASSERT_TRUE(WaitForOutput(p, out, "OK ", 60000)) << Why();
        ASSERT_EQ(OkPaths(out).size(), 1) << "the slow pages were too fast";
        QStringList tree; // every browser process of the run, the killed ones' too
        for (int kill = 1; kill <= row.kills; ++kill) {
            // Both browsers run with their pages, and (after a kill) the
            // pages taken again have started.
            ASSERT_TRUE(WaitFor(
                [&] {
                    const QString text = log();
                    const BrowserDeaths d = ReadDeaths(text, urls);
                    if (d.deaths != kill - 1 || d.pid.size() != 2
                        || StartedPages(text, urls).size() < 4)
                        return false;
                    return kill == 1 || text.count("(attempt 2)") == int(d.diedUnder.size());
                },
                30000))
                << Why();
            tree += DescendantProcesses(QString::number(p.processId()));
            // First the browser with two pages, then the one the latest page
            // taken again started on.
            const BrowserDeaths d = ReadDeaths(log(), urls);
            const int victim = kill == 1 ? 1 : d.lastAgainOn;
            ASSERT_EQ(::kill(MainBrowserProcess(d.pid.at(victim)), SIGKILL), 0);
            ASSERT_TRUE(WaitFor([&] { return ReadDeaths(log(), urls).deaths == kill; }, 30000))
                << Why();
        }

        ASSERT_TRUE(p.waitForFinished(90000)) << Why();
        out += p.readAllStandardOutput();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), row.exitCode) << p.readAllStandardError().toStdString() << Why();
        // Two browsers, and one more for each kill.
        const QList<int> browsers = StartedBrowsers(log());
        ASSERT_EQ(browsers.size(), row.kills + 2) << "the browser was not started again\n" << Why();
        EXPECT_EQ(QSet<int>(browsers.begin(), browsers.end()).size(), browsers.size());
        EXPECT_EQ(log().count("Batch: starting a new browser"), row.kills) << Why();

        const BrowserDeaths d = ReadDeaths(log(), urls);
        ASSERT_EQ(d.deaths, row.kills) << Why();
        EXPECT_FALSE(d.diedUnder.empty());
        // The other browser's pages were not taken with it.
        EXPECT_LT(int(d.diedUnder.size()), StartedPages(log(), urls).size() - 1) << Why();

        std::map<QString, QJsonObject> report = ByAddress(ReadReport(ReportPath()));
        EXPECT_EQ(report.size(), size_t(urls.size()));
        for (const QString& url : urls) {
            SCOPED_TRACE(url.toStdString());
            const QJsonObject o = report[url];
            const int died = d.diedUnder.count(url) ? d.diedUnder.at(url) : 0;
            const bool lost = died == 2;
            EXPECT_EQ(o.value("attempts").toInt(), std::min(2, 1 + died));
            EXPECT_EQ(o.value("status").toString(), lost ? "failed" : "captured");
            EXPECT_EQ(OkPaths(out).contains(o.value("output").toString()), !lost);
            if (lost) {
                EXPECT_FALSE(o.value("error").toString().isEmpty());
                continue;
            }
            const QImage img = LoadPng(o.value("output").toString());
            EXPECT_EQ(img.size(), QSize(1440, 1200));
            EXPECT_TRUE(Near(img.pixel(700, 900), SlowColour(urls.indexOf(url))))
                << Hex(img.pixel(700, 900)).toStdString();
        }
        if (row.kills == 2) {
            EXPECT_TRUE(std::any_of(d.diedUnder.begin(), d.diedUnder.end(),
                [](const auto& page) { return page.second == 2; }))
                << "the second kill took no page taken again\n"
                << Why();
        }
        ExpectNoBrowserLeft(tree);
    }
}

// A cookie and an item of storage set by one page are not seen by the next:
// each page has a browser context of its own.
// Fails until the engine gives each page a private context (being added in
// engine/); kept enabled so that the merge shows it passing.
TEST_F(Batch, APageDoesNotSeeTheCookiesOfTheOneBefore)
{
    server.Page("/probe?first", kProbePage);
    server.Page("/probe?second", kProbePage);
    const QStringList urls = { server.Url("/probe?first"), server.Url("/probe?second") };
    const LumacapResult r = home.Run(BatchArgs(WriteList(urls), 1));
    ASSERT_EQ(r.exitCode, 0) << r.stdErr.toStdString() << Why();
    std::map<QString, QJsonObject> report = ByAddress(ReadReport(ReportPath()));
    for (const QString& url : urls) {
        SCOPED_TRACE(url.toStdString());
        const QImage img = LoadPng(report[url].value("output").toString());
        ASSERT_FALSE(img.isNull());
        EXPECT_TRUE(Near(img.pixel(700, 50), qRgb(0, 0, 255)))
            << "its own cookie did not read back: " << Hex(img.pixel(700, 50)).toStdString();
        EXPECT_TRUE(Near(img.pixel(700, 500), qRgb(0, 255, 0)))
            << "an earlier page's cookie or storage was seen: "
            << Hex(img.pixel(700, 500)).toStdString();
    }
}

// Two shards of one list, run at once into one folder, take every page
// exactly once between them.
TEST_F(Batch, TwoShardsTakeEveryPageOnce)
{
    const QStringList urls = SlowPages("/s", 7, 0);
    const QString list = WriteList(urls);
    // Two machines: a home each, one folder between them.
    const LumacapHome homes[2];
    QProcess shards[2];
    for (int k = 0; k < 2; ++k) {
        QStringList args = BatchArgs(list, 2);
        args[args.indexOf("--report") + 1] = Path(QStringLiteral("report%1.jsonl").arg(k + 1));
        ASSERT_TRUE(
            homes[k].Start(shards[k], args << "--shard" << QStringLiteral("%1/2").arg(k + 1)));
    }
    std::map<QString, int> taken;
    QSet<QString> outputs;
    int okLines = 0;
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k + 1);
        ASSERT_TRUE(shards[k].waitForFinished(90000)) << homes[k].Log().right(4000).toStdString();
        EXPECT_EQ(shards[k].exitCode(), 0) << shards[k].readAllStandardError().toStdString();
        okLines += OkPaths(shards[k].readAllStandardOutput()).size();
        const std::vector<QJsonObject> lines
            = ReadReport(Path(QStringLiteral("report%1.jsonl").arg(k + 1)));
        EXPECT_FALSE(lines.empty()) << "a shard without pages";
        for (const QJsonObject& o : lines) {
            EXPECT_EQ(o.value("status").toString(), "captured");
            ++taken[o.value("address").toString()];
            outputs << o.value("output").toString();
        }
    }
    EXPECT_EQ(okLines, urls.size());
    for (int i = 0; i < urls.size(); ++i) {
        EXPECT_EQ(taken[urls[i]], 1) << urls[i].toStdString();
        EXPECT_EQ(server.Hits("/s" + std::to_string(i)), 1) << urls[i].toStdString();
    }
    EXPECT_EQ(taken.size(), size_t(urls.size()));
    EXPECT_EQ(Images(), outputs);
    EXPECT_EQ(outputs.size(), urls.size());
}

// The same address twice, and two addresses whose names would be one, get a
// file each, each holding its own page.
TEST_F(Batch, PagesThatWouldShareANameGetAFileEach)
{
    server.Page("/dup", BandsPage("#ff0000", "#ff0000", 600));
    server.Page("/c/d", BandsPage("#00ff00", "#00ff00", 600));
    server.Page("/c_d", BandsPage("#0000ff", "#0000ff", 600));
    const struct {
        QString url;
        QRgb colour;
    } pages[] = {
        { server.Url("/dup"), qRgb(255, 0, 0) },
        { server.Url("/dup"), qRgb(255, 0, 0) },
        { server.Url("/c/d"), qRgb(0, 255, 0) },
        { server.Url("/c_d"), qRgb(0, 0, 255) },
    };
    QStringList urls;
    for (const auto& page : pages)
        urls << page.url;
    const LumacapResult r = home.Run(BatchArgs(WriteList(urls), 4));
    ASSERT_EQ(r.exitCode, 0) << r.stdErr.toStdString() << Why();
    const std::vector<QJsonObject> lines = ReadReport(ReportPath());
    ASSERT_EQ(lines.size(), 4u);
    QSet<QString> files;
    for (const QJsonObject& o : lines)
        files << o.value("output").toString();
    EXPECT_EQ(files.size(), 4);
    EXPECT_EQ(Images(), files);
    EXPECT_EQ(OkSet(r.stdOut), files);
    for (const auto& page : pages) {
        int found = 0;
        for (const QJsonObject& o : lines)
            if (o.value("address").toString() == page.url)
                found += Near(LoadPng(o.value("output").toString()).pixel(700, 300), page.colour);
        EXPECT_EQ(found, page.url.endsWith("/dup") ? 2 : 1) << page.url.toStdString();
    }
}

// Arguments a batch cannot run with are refused with exit 2 before any
// browser starts, and no page is asked of the server.
TEST_F(Batch, BadArgumentsAreRefusedBeforeTheBrowserStarts)
{
    server.Page("/a", BandsPage("#ff0000", "#ff0000", 600));
    const QString a = server.Url("/a");
    const struct {
        const char* name;
        QStringList args;
        const char* out; // what standard output starts with; "": nothing there
        const char* error; // on standard error
    } rows[] = {
        // A command line that does not parse: what is wrong, on standard error.
        { "--out with several addresses",
            { "--shot", a, server.Url("/b"), "--out", Path("one.png") }, "",
            "lumacap: --out names one file: give several pages --out-dir\n" },
        { "a line that is no address",
            { "--list", WriteList({ "# pages", a, "ht!tp:/garbage", a }) }, "",
            "list.txt: line 3: \"ht!tp:/garbage\" is not an address" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const LumacapResult r = home.Run(row.args);
        EXPECT_EQ(r.exitCode, 2) << r.stdErr.toStdString();
        EXPECT_TRUE(*row.out ? r.stdOut.startsWith(row.out) : r.stdOut.isEmpty())
            << r.stdOut.toStdString();
        EXPECT_TRUE(r.stdErr.contains(row.error)) << r.stdErr.toStdString();
        EXPECT_TRUE(StartedBrowsers(home.Log()).isEmpty()) << Why();
        EXPECT_EQ(server.Hits("/a"), 0);
        EXPECT_TRUE(home.BrowserProcesses().isEmpty());
    }
}
