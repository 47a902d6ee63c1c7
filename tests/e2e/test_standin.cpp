// Automated captures against the stand-in browser, which answers the
// screenshot calls as its script says: the failures a real browser does not
// produce on demand (no image data, a pipe that closes, a call that is never
// answered) and what lumacap makes of them.
#include "E2eSupport.h"
#include "ProcStatus.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace {

constexpr QRgb kColour = 0xff2a9d8f;

class StandIn : public ::testing::Test {
protected:
    LumacapHome home;

    QString Out() const { return home.Dir() + "out.png"; }

    // What the stand-in answers to the successive captures, the last repeating.
    void Script(const QString& captures, QSize page = QSize(1440, 2000), const QString& more = {})
    {
        QFile f(home.Dir() + "standin.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("content %1 %2\ncolour %3\npidfile %4\ncapture %5\n")
                    .arg(page.width())
                    .arg(page.height())
                    .arg(Hex(kColour), home.Dir() + "standin.pid", captures)
                    .toUtf8()
            + more.toUtf8());
    }

    QStringList Env() const
    {
        // The stand-in reads and writes the test's folder, which is root's
        // alone: as root it keeps root's rights.
        return { QStringLiteral("LUMACAP_BROWSER=") + QString::fromUtf8(LUMACAP_STANDIN),
            "LUMACAP_STANDIN_SCRIPT=" + home.Dir() + "standin.txt",
            QStringLiteral("LUMACAP_BROWSER_USER=root") };
    }

    LumacapResult Shot()
    {
        return home.Run(
            { "--shot", "http://page.test/", "--out", Out(), "--wait", "0" }, 60000, Env());
    }

    // The screenshot calls the stand-in received, as it logged them.
    QStringList Captures() const
    {
        QFile f(home.Dir() + "cef_debug.log");
        QStringList calls;
        if (!f.open(QIODevice::ReadOnly))
            return calls;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("standin: Page.captureScreenshot"))
                calls << QString::fromUtf8(line);
        return calls;
    }

    // The stand-in gone: its pid no longer names a live process.
    bool StandInGone() const
    {
        QFile f(home.Dir() + "standin.pid");
        if (!f.open(QIODevice::ReadOnly))
            return false; // it never ran, so nothing here can say it ended
        const QByteArray pid = f.readAll().trimmed();
        for (int i = 0; i < 50; ++i) {
            QFile stat("/proc/" + QString::fromLatin1(pid) + "/stat");
            if (!stat.open(QIODevice::ReadOnly))
                return true;
            const QByteArray text = stat.readAll();
            const qsizetype close = text.lastIndexOf(')');
            if (close > 0 && text.mid(close + 2, 1) == "Z")
                return true; // ended, only waiting to be reaped
            QThread::msleep(100);
        }
        return false;
    }

    // Each needle found in a later log line than the one before.
    void ExpectInOrder(const QStringList& needles) const
    {
        const QStringList lines = home.LogLines();
        qsizetype from = 0;
        for (const QString& needle : needles) {
            qsizetype at = from;
            while (at < lines.size() && !lines[at].contains(needle))
                ++at;
            ASSERT_LT(at, lines.size())
                << "missing or out of order: " << needle.toStdString() << "\n"
                << Why();
            from = at + 1;
        }
    }

    void ExpectNothingLeft() const
    {
        EXPECT_TRUE(StandInGone()) << "the stand-in outlived lumacap";
        const QStringList left = home.BrowserProcesses();
        EXPECT_TRUE(left.isEmpty()) << left.join('\n').toStdString();
    }

    std::string Why() const { return home.Log().right(8000).toStdString(); }
};

// ---------------------------------------------------------------------------

struct DataLess {
    const char* answer;
    const char* reason;
};

void PrintTo(const DataLess& c, std::ostream* os)
{
    *os << c.answer;
}

class DataLessCapture : public StandIn, public ::testing::WithParamInterface<DataLess> { };

// Every attempt answered without an image: a grace window for each, two
// retries (the second in slabs), then the give-up with exit 4.
TEST_P(DataLessCapture, EveryAttemptWaitsOutItsGraceWindowThenGivesUpWithExitFour)
{
    const DataLess c = GetParam();
    Script(c.answer);
    const LumacapResult r = Shot();
    ASSERT_FALSE(r.timedOut) << Why();
    EXPECT_EQ(r.exitCode, 4) << Why();
    EXPECT_TRUE(r.stdOut.isEmpty()) << r.stdOut.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Out()));
    EXPECT_GE(r.elapsedMs, 3 * 1200) << "three grace windows of 1200 ms each";

    const QString reason = QString::fromLatin1(c.reason);
    const QString noData = "DevTools: capture response had no data (" + reason
        + ") -- waiting up to 1200 ms for a good one before failing";
    const QString expired = "tmrShotGrace: grace window expired with no usable data, reporting "
                            "failure (reason="
        + reason + ")";
    ExpectInOrder({ "attempt=1/3, chunk=0", noData, expired,
        "OnCaptureErrMsg: retry 1 of 2 (attempt 2/3), reason=" + reason
            + ", forceChunk=1, chunkShrink=0",
        "CHUNKED capture: 1 slabs of 1440x6944 (shrink=0)", "SendChunk: index=1/1, y=0", noData,
        expired,
        "OnCaptureErrMsg: retry 2 of 2 (attempt 3/3), reason=" + reason
            + ", forceChunk=0, chunkShrink=1",
        "attempt=3/3, chunk=0", noData, expired,
        "OnCaptureErrMsg: giving up after 3 attempts, reason=" + reason });
    EXPECT_FALSE(home.Log().contains("capture ok"));
    EXPECT_EQ(Captures().size(), 3) << Captures().join('\n').toStdString();
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Answers, DataLessCapture,
    ::testing::Values(DataLess { "empty", "data field is an empty string" },
        DataLess { "nodata", "response has no data field" },
        DataLess {
            "error", "success=false or result=NULL (DevTools side failure, see cef_debug.log)" }),
    [](const auto& p) { return std::string(p.param.answer); });

// One data-less answer, then an image: the retry delivers the page.
TEST_F(StandIn, AnImageOnTheRetryAfterAnEmptyAnswerIsWrittenWithExitZero)
{
    Script("empty png");
    const LumacapResult r = Shot();
    ASSERT_EQ(r.exitCode, 0) << Why();
    EXPECT_EQ(r.stdOut, ("OK " + Out() + "\n").toUtf8());
    const QImage img = LoadPng(Out());
    ASSERT_EQ(img.size(), QSize(1440, 2000)) << Why();
    for (QPoint p : { QPoint(0, 0), QPoint(720, 1000), QPoint(1439, 1999) })
        EXPECT_TRUE(Near(img.pixel(p), kColour)) << Hex(img.pixel(p)).toStdString();
    ExpectInOrder({ "capture response had no data (data field is an empty string)",
        "OnCaptureErrMsg: retry 1 of 2 (attempt 2/3)", "SendChunk: index=1/1, y=0",
        "DevTools: capture ok" });
    EXPECT_EQ(home.Log().count("had no data"), 1);
    EXPECT_FALSE(home.Log().contains("giving up"));
    ExpectNothingLeft();
}

// The grace window exists for a good answer that follows an empty one for
// the same call. The pipe hands each call id one reply and drops the rest,
// so that answer never reaches the window and every attempt fails: enable
// this once a second reply for a pending capture is delivered.
TEST_F(StandIn, DISABLED_AnImageForTheSameCallInsideTheGraceWindowIsTaken)
{
    Script("late"); // "" at once, the image 500 ms later
    const LumacapResult r = Shot();
    ASSERT_EQ(r.exitCode, 0) << Why();
    EXPECT_EQ(r.stdOut, ("OK " + Out() + "\n").toUtf8());
    EXPECT_EQ(LoadPng(Out()).size(), QSize(1440, 2000));
    EXPECT_EQ(home.Log().count("had no data"), 1);
    EXPECT_FALSE(home.Log().contains("OnCaptureErrMsg"));
    EXPECT_EQ(Captures().size(), 1);
}

// ---------------------------------------------------------------------------

struct PipeEnd {
    const char* name;
    QSize page;
    const char* captures;
    int capturesSeen;
    int exitCode; // 3 before the page's load, 4 after it
    const char* more = ""; // further script lines
};

void PrintTo(const PipeEnd& c, std::ostream* os)
{
    *os << c.captures;
}

class PipeClosing : public StandIn, public ::testing::WithParamInterface<PipeEnd> { };

// The browser going away is a dead renderer: no file, and exit 3 before the
// page's load (it did not load), 4 after it (its capture failed).
TEST_P(PipeClosing, TheBrowserEndingEndsTheRunAtOnceWithNoFile)
{
    const PipeEnd c = GetParam();
    Script(c.captures, c.page, QString::fromLatin1(c.more));
    const LumacapResult r = Shot();
    ASSERT_FALSE(r.timedOut) << Why();
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, c.exitCode) << Why();
    EXPECT_LT(r.elapsedMs, 10000) << "noticed at once, not by the load wait";
    EXPECT_TRUE(r.stdOut.isEmpty()) << r.stdOut.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Out()));
    EXPECT_EQ(Captures().size(), c.capturesSeen) << Captures().join('\n').toStdString();
    ExpectInOrder({ "ChromiumRenderProcessTerminated: status=1, errorCode=0, text=browser "
                    "process ended" });
    EXPECT_FALSE(home.Log().contains("StitchChunks"));
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Moments, PipeClosing,
    ::testing::Values(PipeEnd { "AtTheSingleShot", QSize(1440, 2000), "exit", 1, 4 },
        PipeEnd { "AtTheThirdSlab", QSize(1440, 20000), "png png exit", 3, 4 },
        PipeEnd { "AfterItsFirstAnswer", QSize(1440, 2000), "png", 0, 3,
            "answer Browser.getVersion reply-exit\n" },
        PipeEnd { "AtTheMeasurement", QSize(1440, 2000), "png", 0, 4,
            "answer Page.getLayoutMetrics exit\n" }),
    [](const auto& p) { return std::string(p.param.name); });

// A reply over the size cap breaks the connection: the capture failed (4),
// at once, and the log says why.
TEST_F(StandIn, AReplyOverTheSizeCapEndsTheRunWithExitFour)
{
    Script("huge");
    const LumacapResult r = Shot();
    ASSERT_FALSE(r.timedOut) << Why();
    EXPECT_EQ(r.exitCode, 4) << Why();
    EXPECT_LT(r.elapsedMs, 20000);
    EXPECT_TRUE(r.stdOut.isEmpty()) << r.stdOut.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Out()));
    ExpectInOrder({ "DevTools pipe: a message passed the cap of 512 MiB, connection broken",
        "ChromiumRenderProcessTerminated: status=1, errorCode=0, text=connection to the browser "
        "broken: a DevTools message passed the size cap" });
    ExpectNothingLeft();
}

// A slab that is never answered waits without a bound; SIGTERM still ends
// the run, through the close sequence, with 128 + 15.
TEST_F(StandIn, SigtermWhileASlabIsNeverAnsweredEndsTheRunWith143)
{
    Script("png silent", QSize(1440, 12000));
    QProcess p;
    ASSERT_TRUE(
        home.Start(p, { "--shot", "http://page.test/", "--out", Out(), "--wait", "0" }, Env()));
    for (int i = 0; i < 300 && Captures().size() < 2; ++i)
        QThread::msleep(50);
    ASSERT_EQ(Captures().size(), 2) << Why();
    ASSERT_TRUE(Captures().last().endsWith("-> silent"));
    QThread::msleep(200); // nothing answers: the run stays where it is
    ASSERT_EQ(p.state(), QProcess::Running) << Why();

    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(15000)) << Why();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 143) << Why();
    EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Out()));
    ExpectInOrder({ "SendChunk: index=2/2, y=6944", "[3] SIGTERM -> closing the main window",
        "[4] automated run ended by SIGTERM, exit code 143" });
    ExpectNothingLeft();
}

// A helper of the browser that left its process group and session (setsid)
// and ignores SIGTERM is gone when lumacap ends, however it ends.
TEST_F(StandIn, AHelperThatLeftTheBrowsersGroupIsGoneWhenLumacapEnds)
{
    struct Row {
        const char* name;
        const char* captures;
        bool killLumacap; // kill -9 while a capture is unanswered
        int exitCode;
    } rows[] = {
        { "a capture that succeeds", "png", false, 0 },
        { "a browser that ends mid-capture", "exit", false, 4 },
        { "lumacap killed outright", "silent", true, -1 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString helperPid = home.Dir() + "helper.pid";
        QFile::remove(helperPid);
        QFile::remove(home.Dir() + "cef_debug.log");
        Script(row.captures, QSize(1440, 2000), "helper " + helperPid + "\n");
        QProcess p;
        ASSERT_TRUE(
            home.Start(p, { "--shot", "http://page.test/", "--out", Out(), "--wait", "0" }, Env()));
        if (row.killLumacap) {
            for (int i = 0; i < 300 && Captures().isEmpty(); ++i)
                QThread::msleep(50);
            ASSERT_FALSE(Captures().isEmpty()) << Why();
            ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        }
        ASSERT_TRUE(p.waitForFinished(30000)) << Why();
        if (row.exitCode >= 0) {
            EXPECT_EQ(p.exitCode(), row.exitCode) << Why();
        }
        QFile f(helperPid);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the helper never ran";
        const QString pid = QString::fromLatin1(f.readAll().trimmed());
        // A run that ends by itself leaves nothing that can still run, not
        // even for the moment its guard takes to reap the rest.
        if (!row.killLumacap) {
            EXPECT_FALSE(MayStillRun(pid.toInt())) << "helper " << pid.toStdString() << " runs on";
        }
        // Gone, or a zombie whose reaper has not come round yet.
        bool gone = false;
        for (int i = 0; i < 60 && !gone; ++i) {
            QFile stat("/proc/" + pid + "/stat");
            const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
            gone = text.isEmpty() || text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
            if (!gone)
                QThread::msleep(50);
        }
        EXPECT_TRUE(gone) << "helper " << pid.toStdString() << " outlived lumacap";
        if (!gone)
            ::kill(pid.toInt(), SIGKILL);
        ExpectNothingLeft();
    }
}

// ---------------------------------------------------------------------------

struct Hang {
    const char* name;
    QSize page;
    const char* captures;
    const char* more; // further script lines
    const char* call; // the call the log names as unanswered
};

void PrintTo(const Hang& c, std::ostream* os)
{
    *os << c.name;
}

class Unanswered : public StandIn, public ::testing::WithParamInterface<Hang> { };

// Whatever the browser stops answering, the run ends with exit 4 inside the
// bound, names the call, writes nothing and leaves no browser behind.
TEST_P(Unanswered, ACallUnansweredPastItsBoundEndsTheRunWithExitFour)
{
    const Hang c = GetParam();
    Script(c.captures, c.page, QString::fromLatin1(c.more));
    QStringList env = Env();
    env << "LUMACAP_CALL_BOUND_MS=1500";
    const LumacapResult r
        = home.Run({ "--shot", "http://page.test/", "--out", Out(), "--wait", "0" }, 30000, env);
    ASSERT_FALSE(r.timedOut) << Why();
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 4) << Why();
    EXPECT_LT(r.elapsedMs, 15000) << "ended by the bound, not by the test";
    EXPECT_TRUE(r.stdOut.isEmpty()) << r.stdOut.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Out()));
    ExpectInOrder({ QStringLiteral("DevTools: no answer to %1 (id=").arg(c.call) });
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Calls, Unanswered,
    ::testing::Values(
        Hang { "ShotSilent", QSize(1440, 2000), "silent", "", "Page.captureScreenshot" },
        Hang { "SlabSilent", QSize(1440, 20000), "png png silent", "", "Page.captureScreenshot" },
        Hang { "SlabWrongId", QSize(1440, 12000), "png wrongid", "", "Page.captureScreenshot" },
        Hang { "ShotFrozen", QSize(1440, 2000), "freeze", "", "Page.captureScreenshot" },
        Hang { "MetricsSilent", QSize(1440, 2000), "png", "answer Page.getLayoutMetrics silent\n",
            "Page.getLayoutMetrics" },
        Hang { "MetricsWrongId", QSize(1440, 2000), "png", "answer Page.getLayoutMetrics wrongid\n",
            "Page.getLayoutMetrics" },
        Hang { "MeasureFrozen", QSize(1440, 2000), "png", "answer Page.getLayoutMetrics freeze\n",
            "Page.getLayoutMetrics" },
        Hang { "LayoutWrongId", QSize(1440, 2000), "png",
            "answer Emulation.setDeviceMetricsOverride wrongid\n",
            "Emulation.setDeviceMetricsOverride" },
        Hang { "ScriptSilent", QSize(1440, 2000), "png", "answer Runtime.evaluate silent\n",
            "Runtime.evaluate" }),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace

// ---------------------------------------------------------------------------

struct BadImage {
    const char* name;
    QSize page;
    const char* captures;
    int exitCode;
    const char* logged; // the failed attempt, as the log names it
};

void PrintTo(const BadImage& c, std::ostream* os)
{
    *os << c.name;
}

class BadImages : public StandIn, public ::testing::WithParamInterface<BadImage> { };

// An image that does not decode or is not the size asked is a failed attempt:
// retried, and either a whole image comes or the run ends with exit 4 and
// no file. Never "OK" for a file that is not the page.
TEST_P(BadImages, AreRetriedAndNeverWrittenAsASuccess)
{
    const BadImage c = GetParam();
    Script(c.captures, c.page);
    const LumacapResult r = Shot();
    ASSERT_FALSE(r.timedOut) << Why();
    EXPECT_FALSE(r.crashed);
    ASSERT_EQ(r.exitCode, c.exitCode) << Why();
    ExpectInOrder({ QString::fromLatin1(c.logged) });
    if (c.exitCode == 0) {
        EXPECT_EQ(r.stdOut, ("OK " + Out() + "\n").toUtf8());
        const QImage img = LoadPng(Out());
        ASSERT_EQ(img.size(), c.page) << Why();
        const int w = c.page.width(), h = c.page.height();
        // The second slab's band too, where a bad slab once left white.
        for (QPoint p : { QPoint(0, 0), QPoint(w / 2, std::min(h - 1, 2777 + 10)),
                 QPoint(w / 2, h / 2), QPoint(w - 1, h - 1) })
            EXPECT_TRUE(Near(img.pixel(p), kColour))
                << p.x() << "," << p.y() << " " << Hex(img.pixel(p)).toStdString();
    } else {
        EXPECT_TRUE(r.stdOut.isEmpty()) << r.stdOut.toStdString();
        EXPECT_FALSE(QFileInfo::exists(Out()));
        EXPECT_TRUE(home.Log().contains("OnCaptureErrMsg: giving up after 3 attempts")) << Why();
    }
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Answers, BadImages,
    ::testing::Values(BadImage { "CorruptSingleShot", QSize(1440, 2000), "broken", 4,
                          "DevTools: attempt 1/3 failed: the image did not decode" },
        BadImage { "WrongSizeSingleShot", QSize(1440, 2000), "small png", 0,
            "DevTools: attempt 1/3 failed: the image is 100 x 100 px, not the 1440 x 2000 px "
            "asked" },
        BadImage { "OneBadSlabThenGoodOnRetry", QSize(1440, 12000), "png broken png", 0,
            "DevTools: attempt 1/3 failed: slab 2 did not decode" },
        BadImage { "EverySlabBad", QSize(1440, 12000), "broken", 4,
            "OnCaptureErrMsg: giving up after 3 attempts, reason=slab 1 did not decode" }),
    [](const auto& p) { return std::string(p.param.name); });
