// lumacap killed outright (SIGKILL, nothing of its own runs) in the middle of
// a capture and in the middle of writing its file: no browser outlives it,
// its --out target is never a half file, and the next run into the same
// folder leaves nothing of the killed one behind.
#include "E2eSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <csignal>

namespace {

// A page of noise: its PNG is tens of megabytes, so writing it takes long
// enough to be caught in the middle. Blue stripes on the left edge mark
// every 1000 rows, for a whole image to be told from a damaged one.
const char* const kNoisePage = R"(<!DOCTYPE html><html><head><style>
html,body{margin:0;background:#fff}canvas{display:block}</style></head><body>
<canvas id=c width=1440 height=9000></canvas><script>
const c = document.getElementById('c').getContext('2d');
const img = c.createImageData(1440, 9000);
let s = 12345;
for (let i = 0; i < img.data.length; i += 4) {
  s = (s * 1103515245 + 12345) >>> 0;
  img.data[i] = s & 255; img.data[i + 1] = (s >> 8) & 255; img.data[i + 2] = (s >> 16) & 255;
  img.data[i + 3] = 255;
}
c.putImageData(img, 0, 0);
c.fillStyle = '#0000ff';
for (let y = 0; y < 9000; y += 1000) c.fillRect(0, y, 20, 20);
</script></body></html>)";

class Killed : public ::testing::Test {
protected:
    TestHttpServer server;
    LumacapHome home;
    QTemporaryDir outDir;

    void SetUp() override { server.Page("/noise", kNoisePage); }
    QString Out() const { return outDir.path() + "/shot.png"; }
    QStringList Args() const
    {
        return { "--shot", server.Url("/noise"), "--out", Out(), "--wait", "0" };
    }

    void ExpectNoBrowserLeft() const
    {
        QStringList left;
        WaitFor(
            [&] {
                left = home.BrowserProcesses();
                return left.isEmpty();
            },
            5000);
        EXPECT_TRUE(left.isEmpty()) << left.join('\n').toStdString();
    }

    // A run that is left alone ends well, and takes the killed run's leftovers with it.
    void ExpectTheNextRunCleansUp(const QStringList& runFolders) const
    {
        const LumacapResult r = home.Run(Args());
        EXPECT_EQ(r.exitCode, 0) << home.Log().right(4000).toStdString();
        EXPECT_EQ(QImageReader(Out()).size(), QSize(1440, 9000));
        EXPECT_TRUE(Temporaries(outDir.path()).isEmpty())
            << Temporaries(outDir.path()).join(' ').toStdString();
        for (const QString& folder : runFolders)
            EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
    }
};

// Killed at moments of the capture: while the first slab is taken, between
// slabs, and once the last slab is in and the image is being put together.
TEST_F(Killed, MidCaptureLeavesNoBrowserAndNoFile)
{
    const struct {
        const char* name;
        const char* logText; // killed as soon as the log says this
    } moments[] = {
        { "at the first slab", "SendChunk: index=1/" },
        { "between slabs", "DevTools: chunk 1/" },
        { "after the last slab", "DevTools: chunk 2/2 captured" },
    };
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.name);
        QFile::remove(Out());
        QProcess p;
        ASSERT_TRUE(home.Start(p, Args()));
        ASSERT_TRUE(WaitFor([&] { return home.Log().contains(moment.logText); }, 60000))
            << home.Log().right(4000).toStdString();
        ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        p.waitForFinished(5000);
        EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
        EXPECT_FALSE(QFileInfo::exists(Out()));
        ExpectNoBrowserLeft();
        ExpectTheNextRunCleansUp(home.RunFolders());
    }
}

// Killed while its temporary is being written: the target is untouched (an
// older image stays whole), the temporary is the only trace, and the next
// write into that folder removes it.
TEST_F(Killed, MidWriteLeavesTheTargetWhole)
{
    const QByteArray before = "an older file at the target";
    // The write takes some tens of milliseconds: on a loaded machine the
    // watch may miss it, and a run that ended whole is simply tried again.
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
        {
            QFile f(Out());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(before);
        }
        QProcess p;
        ASSERT_TRUE(home.Start(p, Args()));
        bool ended = false;
        WaitFor(
            [&] {
                caught = !Temporaries(outDir.path()).isEmpty();
                ended = !caught && p.waitForFinished(0);
                return caught || ended;
            },
            60000);
        if (!caught) {
            ASSERT_TRUE(ended) << "neither a temporary nor the end: "
                               << home.Log().right(4000).toStdString();
            continue;
        }
        ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        p.waitForFinished(5000);
        ASSERT_EQ(p.exitStatus(), QProcess::CrashExit);
    }
    ASSERT_TRUE(caught) << "no write was caught in 5 runs";

    QFile f(Out());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before) << "the target changed before the rename";
    f.close();
    EXPECT_EQ(Temporaries(outDir.path()).size(), 1);
    ExpectNoBrowserLeft();
    ExpectTheNextRunCleansUp(home.RunFolders());
}

// The browser killed while the page loads (a page that never answers): the
// run notices at once and ends with exit 3 and its reason, writes nothing and
// leaves nothing running.
TEST_F(Killed, TheBrowserKilledDuringTheLoadEndsTheRunWithExitThree)
{
    TestHttpServer::Response hang;
    hang.hang = true;
    server.Route("/hang", hang);
    QProcess p;
    ASSERT_TRUE(home.Start(p, { "--shot", server.Url("/hang"), "--out", Out() }));
    static const QRegularExpression started(QStringLiteral("browser \\[.*\\] started, pid=(\\d+)"));
    int browser = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            const QRegularExpressionMatch m = started.match(home.Log());
            browser = m.hasMatch() ? m.captured(1).toInt() : 0;
            return browser > 0 && home.Log().contains("ChromiumAfterCreated");
        },
        30000))
        << home.Log().right(4000).toStdString();
    QElapsedTimer t;
    t.start();
    ASSERT_EQ(::kill(MainBrowserProcess(browser), SIGKILL), 0);
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_LT(t.elapsed(), 5000) << "noticed at once, not by the load wait";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 3) << home.Log().right(4000).toStdString();
    EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(home.Log().contains("browser process ended"))
        << home.Log().right(4000).toStdString();
    EXPECT_FALSE(QFileInfo::exists(Out()));
    ExpectNoBrowserLeft();
    for (const QString& folder : home.RunFolders())
        EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
}

} // namespace
