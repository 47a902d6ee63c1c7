// The engine against the real browser, with pages served on 127.0.0.1.
#include "BrowserTestSupport.h"
#include "DevToolsConnection.h"
#include "DevToolsParams.h"
#include "NetErrors.h"

#include <QFile>
#include <QTimer>
#include <csignal>

using namespace enginetest;

namespace {

class RealBrowser : public EngineFixture { };

TEST_F(RealBrowser, CreateBrowserIsRefusedUntilTheEngineHasStarted)
{
    RecordedPage page;
    EXPECT_FALSE(page.Chromium->CreateBrowser(nullptr)); // no engine at all
    GlobalCEFApp = new TCefApplication;
    EXPECT_FALSE(page.Chromium->CreateBrowser(nullptr)); // engine made, not started
    EXPECT_FALSE(page.Chromium->GlobalContextInitialized());

    ASSERT_TRUE(StartEngine());
    EXPECT_EQ(GlobalCEFApp->Status(), asInitialized);
    std::printf("[ measure  ] browser answered %lld ms after its start [%s]\n",
        static_cast<long long>(GlobalCEFApp->StartTimeMs()),
        qPrintable(GlobalCEFApp->BrowserProduct()));
    EXPECT_TRUE(page.Chromium->GlobalContextInitialized());
    EXPECT_FALSE(page.Chromium->Initialized());
    ASSERT_TRUE(page.Chromium->CreateBrowser(nullptr));
    ASSERT_TRUE(PumpUntil([&] { return page.AfterCreated > 0; }));
    EXPECT_TRUE(page.Chromium->Initialized());
    EXPECT_EQ(page.AfterCreated, 1);
    EXPECT_FALSE(page.Chromium->CreateBrowser(nullptr)); // one page per component
}

struct LoadCase {
    const char* name;
    const char* path; // on the test's server; empty: a port nobody listens on
    int status; // OnLoadEnd's HTTP status, 0: no load end expected
    int errorCode; // OnLoadError's code, 0: no load error expected
};

// A row prints as its name where a test fails.
inline void PrintTo(const LoadCase& row, std::ostream* os)
{
    *os << row.name;
}

class RealBrowserLoads : public EngineFixture, public ::testing::WithParamInterface<LoadCase> { };

TEST_P(RealBrowserLoads, ReportLoadEndOrLoadError)
{
    const LoadCase& c = GetParam();
    TinyHttpServer server;
    const QString url = *c.path ? server.Url(QString::fromLatin1(c.path))
                                : QStringLiteral("http://127.0.0.1:%1/nothing").arg(ClosedPort());
    ASSERT_TRUE(StartEngine());
    RecordedPage page;
    ASSERT_TRUE(page.Create(url)); // the default URL loads once the page exists

    ASSERT_TRUE(
        PumpUntil([&] { return !page.MainLoadEnds().empty() || !page.LoadErrors.empty(); }));
    PumpFor(700); // the error page's own load, and anything else that would follow
    if (c.status != 0) {
        ASSERT_EQ(page.MainLoadEnds().size(), 1u);
        EXPECT_EQ(page.MainLoadEnds()[0].Status, c.status);
        EXPECT_EQ(page.MainLoadEnds()[0].Url, url);
        EXPECT_TRUE(page.LoadErrors.empty());
    } else {
        // The browser's own error page is the failure's aftermath, not a load end.
        EXPECT_TRUE(page.MainLoadEnds().empty());
        ASSERT_EQ(page.LoadErrors.size(), 1u); // navigate reply and network event: one report
        EXPECT_TRUE(page.LoadErrors[0].IsMain);
        EXPECT_EQ(page.LoadErrors[0].Code, c.errorCode);
        EXPECT_EQ(page.LoadErrors[0].Url, url);
        EXPECT_EQ(NetErrorCode(page.LoadErrors[0].Text), c.errorCode);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RealBrowserLoads,
    ::testing::Values(LoadCase { "Page200", "/ok", 200, 0 },
        LoadCase { "Missing404", "/missing", 404, 0 },
        LoadCase { "ConnectionRefused", "", 0, -102 }),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(RealBrowser, SubFrameEventsAreNotTheMainFrame)
{
    TinyHttpServer server;
    server.Bodies[QStringLiteral("/outer")] = "<html><body><iframe src=\"/inner\"></iframe>"
                                              "<iframe src=\"/missing\"></iframe></body></html>";
    ASSERT_TRUE(StartEngine());
    RecordedPage page;
    ASSERT_TRUE(page.Create(server.Url(QStringLiteral("/outer"))));
    ASSERT_TRUE(PumpUntil([&] { return !page.MainLoadEnds().empty(); }));
    PumpFor(300);
    ASSERT_EQ(page.MainLoadEnds().size(), 1u);
    EXPECT_EQ(page.MainLoadEnds()[0].Url, server.Url(QStringLiteral("/outer")));
    EXPECT_EQ(page.MainLoadEnds()[0].Status, 200);
    int subFrames = 0;
    for (const auto& e : page.LoadEnds)
        subFrames += e.IsMain ? 0 : 1;
    EXPECT_EQ(subFrames, 2);
    EXPECT_TRUE(page.LoadErrors.empty());
}

TEST_F(RealBrowser, DevToolsResultsCarryTheCallersIdAndTheLayoutFollowsTheOverride)
{
    TinyHttpServer server;
    ASSERT_TRUE(StartEngine());
    RecordedPage page;
    ASSERT_TRUE(page.Create(server.Url(QStringLiteral("/ok"))));
    ASSERT_TRUE(PumpUntil([&] { return !page.MainLoadEnds().empty(); }));

    const auto viewport = DeviceMetricsParams(1440, 900);
    const auto* r = page.Call(110, QStringLiteral("Emulation.setDeviceMetricsOverride"), viewport);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Id, 110);
    EXPECT_TRUE(r->Success);

    r = page.Call(120, QStringLiteral("Page.getLayoutMetrics"), TCefDictionaryValue::New());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Id, 120);
    ASSERT_TRUE(r->Success);
    ASSERT_TRUE(r->Value.IsDictionary());
    EXPECT_EQ(r->Value.GetValue("cssLayoutViewport").GetValue("clientWidth").GetInt(), 1440);
    EXPECT_EQ(r->Value.GetValue("cssLayoutViewport").GetValue("clientHeight").GetInt(), 900);

    // A refused call: success false and no result object.
    r = page.Call(130, QStringLiteral("Nonexistent.method"), nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Id, 130);
    EXPECT_FALSE(r->Success);
    EXPECT_FALSE(r->Value.IsValid());

    // The caller's ids may repeat (they wrap); every call still gets its own result.
    for (int i = 0; i < 3; ++i) {
        r = page.Call(100, QStringLiteral("Runtime.evaluate"), [] {
            auto p = TCefDictionaryValue::New();
            p->SetString("expression", QStringLiteral("6*7"));
            return p;
        }());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->Id, 100);
        EXPECT_EQ(r->Value.GetValue("result").GetValue("value").GetInt(), 42);
    }
}

TEST_F(RealBrowser, RendererCrashInTheMultiProcessModel)
{
    TinyHttpServer server;
    ASSERT_TRUE(StartEngine(false));
    RecordedPage page;
    ASSERT_TRUE(page.Create(server.Url(QStringLiteral("/ok"))));
    ASSERT_TRUE(PumpUntil([&] { return !page.MainLoadEnds().empty(); }));

    page.Execute(200, QStringLiteral("Page.crash"), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !page.Terminations.empty(); }));
    PumpFor(300);
    ASSERT_EQ(page.Terminations.size(), 1u); // page and browser both tell: one report
    EXPECT_EQ(page.Terminations[0].Status, 2); // crashed

    // The browser itself lives on: a reload brings the page back.
    EXPECT_TRUE(GlobalCEFApp->BrowserRunning());
    page.Chromium->Reload();
    ASSERT_TRUE(PumpUntil([&] { return page.MainLoadEnds().size() >= 2; }));
    EXPECT_EQ(page.MainLoadEnds().back().Status, 200);
}

TEST_F(RealBrowser, BrowserDeathInTheSingleProcessModel)
{
    TinyHttpServer server;
    ASSERT_TRUE(StartEngine(true));
    RecordedPage page;
    ASSERT_TRUE(page.Create(server.Url(QStringLiteral("/ok"))));
    ASSERT_TRUE(PumpUntil([&] { return !page.MainLoadEnds().empty(); }));

    // The renderer lives in the browser here: end the browser from outside.
    const std::set<ProcessId> browser = Descendants(GlobalCEFApp->BrowserPid());
    ASSERT_FALSE(browser.empty());
    for (const ProcessId& p : browser)
        ::kill(p.Pid, SIGKILL);
    ASSERT_TRUE(PumpUntil([&] { return !page.Terminations.empty(); }));
    EXPECT_EQ(page.Terminations[0].Status, 1); // killed
    EXPECT_FALSE(page.Chromium->Initialized());
    EXPECT_FALSE(GlobalCEFApp->BrowserRunning());

    // Nothing more can be sent, and closing reports back at once.
    page.Execute(300, QStringLiteral("Page.getLayoutMetrics"), nullptr);
    page.Chromium->CloseBrowser(true);
    ASSERT_TRUE(PumpUntil([&] { return page.BeforeClose > 0; }, 2000));
    EXPECT_TRUE(page.Results.empty());
    EXPECT_EQ(page.Terminations.size(), 1u);
}

// The window's way back from an ended browser: a new process on a new pipe,
// and the same component makes its page there and loads again.
TEST_F(RealBrowser, AKilledBrowserIsStartedAgainAndThePageLoadsThere)
{
    TinyHttpServer server;
    ASSERT_TRUE(StartEngine(false));
    RecordedPage page;
    ASSERT_TRUE(page.Create(server.Url(QStringLiteral("/ok"))));
    ASSERT_TRUE(PumpUntil([&] { return !page.MainLoadEnds().empty(); }));
    const int firstPid = GlobalCEFApp->BrowserPid();
    for (const ProcessId& p : Descendants(firstPid))
        ::kill(p.Pid, SIGKILL);
    ASSERT_TRUE(PumpUntil([&] { return !page.Terminations.empty(); }));

    ASSERT_TRUE(GlobalCEFApp->RestartBrowser()) << qPrintable(GlobalCEFApp->LastErrorMessage());
    EXPECT_NE(GlobalCEFApp->BrowserPid(), firstPid);
    EXPECT_TRUE(GlobalCEFApp->BrowserRunning());
    ASSERT_TRUE(page.Create(server.Url(QStringLiteral("/ok"))));
    ASSERT_TRUE(PumpUntil([&] { return page.MainLoadEnds().size() >= 2; }));
    EXPECT_EQ(page.MainLoadEnds().back().Status, 200);
    EXPECT_TRUE(page.Chromium->Initialized());
}

TEST_F(RealBrowser, CloseBrowserEndsWithOnBeforeClose)
{
    ASSERT_TRUE(StartEngine());
    RecordedPage page;
    ASSERT_TRUE(page.Create());
    page.Chromium->CloseBrowser(true);
    EXPECT_EQ(page.BeforeClose, 0); // never inside the caller
    ASSERT_TRUE(PumpUntil([&] { return page.BeforeClose > 0; }, 5000));
    PumpFor(200);
    EXPECT_EQ(page.BeforeClose, 1);
    EXPECT_FALSE(page.Chromium->Initialized());
}

TEST_F(RealBrowser, LargeScreenshotReplyDoesNotStallTheWindow)
{
    // Noise does not compress: a PNG of 3000 x 1800 random pixels is tens of megabytes.
    TinyHttpServer server;
    server.Bodies[QStringLiteral("/noise")]
        = "<html><body style='margin:0'><canvas id=c width=3000 height=1800></canvas><script>"
          "const c=document.getElementById('c').getContext('2d');"
          "const d=c.createImageData(3000,1800);const a=new Uint32Array(d.data.buffer);"
          "let x=12345;for(let i=0;i<a.length;i++){x^=x<<13;x^=x>>>17;x^=x<<5;a[i]=x|0xff000000;}"
          "c.putImageData(d,0,0);</script></body></html>";
    ASSERT_TRUE(StartEngine());
    RecordedPage page;
    ASSERT_TRUE(page.Create(server.Url(QStringLiteral("/noise"))));
    ASSERT_TRUE(PumpUntil([&] { return !page.MainLoadEnds().empty(); }));

    const auto viewport = DeviceMetricsParams(3000, 1800);
    ASSERT_NE(
        page.Call(10, QStringLiteral("Emulation.setDeviceMetricsOverride"), viewport), nullptr);

    // A 10 ms timer on the window's thread measures the longest gap while
    // the reply travels and is parsed.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(
        &ticker, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    auto shot = TCefDictionaryValue::New();
    shot->SetString("format", QStringLiteral("png"));
    shot->SetBool("fromSurface", true);
    shot->SetBool("captureBeyondViewport", true);
    page.Execute(20, QStringLiteral("Page.captureScreenshot"), shot);
    sinceTick.start();
    ticker.start();
    ASSERT_TRUE(PumpUntil([&] { return page.Results.back().Id == 20; }, 30000));
    ticker.stop();
    const size_t base64 = page.Results.back().Value.GetValue("data").GetStringView().size();
    const auto stats = GlobalCEFApp->Connection()->ParseStats();
    std::printf("[ measure  ] screenshot reply %.1f MB parsed on the reader thread in %.1f ms; "
                "longest gap on the window's thread %lld ms\n",
        static_cast<double>(stats.LargestBytes) / 1e6, stats.LargestParseMs,
        static_cast<long long>(longestGap));
    EXPECT_GT(base64, 10u * 1000 * 1000);
    EXPECT_LT(longestGap, 150);
}

TEST_F(RealBrowser, DestroyGlobalCEFAppLeavesNoBrowserProcess)
{
    TinyHttpServer server;
    ASSERT_TRUE(StartEngine(false));
    RecordedPage page;
    ASSERT_TRUE(page.Create(server.Url(QStringLiteral("/ok"))));
    ASSERT_TRUE(PumpUntil([&] { return !page.MainLoadEnds().empty(); }));
    const int guard = GlobalCEFApp->BrowserPid();
    const std::set<ProcessId> before = Descendants(guard);
    EXPECT_GE(before.size(), 3u); // the browser, its zygotes, a renderer...

    DestroyGlobalCEFApp();
    EXPECT_EQ(GlobalCEFApp, nullptr);
    for (const ProcessId& p : before)
        EXPECT_FALSE(StillRunning(p)) << "pid " << p.Pid << " outlived DestroyGlobalCEFApp";
    DestroyGlobalCEFApp(); // a second time does nothing
}

TEST_F(RealBrowser, ShutdownIsIdempotent)
{
    ASSERT_TRUE(StartEngine());
    GlobalCEFApp->Shutdown();
    EXPECT_EQ(GlobalCEFApp->Status(), asUnloaded);
    EXPECT_EQ(GlobalCEFApp->Connection(), nullptr);
    GlobalCEFApp->Shutdown();
    EXPECT_EQ(GlobalCEFApp->BrowserPid(), -1);
}

} // namespace
