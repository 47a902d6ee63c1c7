// The page component over a scripted transport: the sequences a real browser
// will not produce on demand (a step of the creation refused, a failure told
// twice, a crash told by the page, the browser and the pipe's end at once).
#include "DevToolsChromium.h"
#include "EngineLog.h"
#include "ScriptedTransport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <ostream>

#include <memory>
#include <string>
#include <vector>

using namespace enginetest;

namespace {

// A page whose transport is the test's, with what the window hears in order.
struct ScriptedPage {
    ScriptedTransport transport;
    bool engineStarted = true;
    std::unique_ptr<TDevToolsChromium> chromium = std::make_unique<TDevToolsChromium>(
        [this]() -> TDevToolsTransport* { return engineStarted ? &transport : nullptr; });
    std::vector<std::string> heard;
    std::vector<std::string> log;

    ScriptedPage()
    {
        SetEngineLogSinks(
            { [this](const QString& line) { log.push_back(line.toStdString()); }, {} });
        TChromium* page = chromium.get();
        QObject::connect(page, &TChromium::OnAfterCreated, [this](TChromium*) {
            heard.push_back("created, " + std::to_string(Sent()) + " sent");
        });
        QObject::connect(page, &TChromium::OnBeforeClose,
            [this](TChromium*) { heard.push_back("before close"); });
        QObject::connect(
            page, &TChromium::OnLoadEnd, [this](TChromium*, const TCefFrame* f, int status) {
                heard.push_back(std::string("end ") + (f->IsMain ? "main " : "sub ")
                    + std::to_string(status) + ' ' + f->Url.toStdString());
            });
        QObject::connect(page, &TChromium::OnLoadError,
            [this](TChromium*, const TCefFrame* f, int code, const QString&, const QString& url) {
                heard.push_back(std::string("error ") + (f->IsMain ? "main " : "sub ")
                    + std::to_string(code) + ' ' + url.toStdString());
            });
        QObject::connect(page, &TChromium::OnRenderProcessTerminated,
            [this](TChromium*, int status, int code, const QString& text) {
                heard.push_back("crash " + std::to_string(status) + ' ' + std::to_string(code)
                    + ' ' + text.toStdString());
            });
        QObject::connect(page, &TChromium::OnAddressChange, [this](TChromium*, const QString& url) {
            heard.push_back("address " + url.toStdString());
        });
    }
    // Sends a method; its answer is heard under id.
    void Execute(int id, const QString& method, const ICefDictionaryValue& params)
    {
        chromium->ExecuteDevToolsMethod(
            id, method, params, [this, id](bool ok, const ICefValue& result) {
                heard.push_back("result " + std::to_string(id) + (ok ? " ok " : " failed ")
                    + (result.IsValid() ? result.ToJson() : "-"));
            });
    }
    ~ScriptedPage()
    {
        chromium.reset(); // while its transport is still there
        SetEngineLogSinks({});
    }
    int Sent() const { return static_cast<int>(transport.Sent.size()); }

    // The browser's answers to a creation that goes well.
    void AnswerCreation()
    {
        ASSERT_TRUE(transport.Reply("Target.createTarget", R"({"targetId":"T1"})"));
        ASSERT_TRUE(transport.Reply("Target.attachToTarget", R"({"sessionId":"S1"})"));
        for (const char* domain : { "Page.enable", "Network.enable", "Inspector.enable" })
            ASSERT_TRUE(transport.Reply(domain, "{}"));
    }
};

void Pump()
{
    QCoreApplication::processEvents();
}

TEST(ScriptedPage, CreationWaitsForTheEngineThenEnablesEverythingBeforeTheFirstLoad)
{
    ScriptedPage p;
    p.engineStarted = false;
    EXPECT_FALSE(p.chromium->GlobalContextInitialized());
    EXPECT_FALSE(p.chromium->CreateBrowser(nullptr)); // the window retries later
    EXPECT_TRUE(p.transport.Sent.empty());

    p.engineStarted = true;
    p.chromium->SetDefaultUrl(QStringLiteral("http://a/"));
    ASSERT_TRUE(p.chromium->CreateBrowser(nullptr));
    EXPECT_FALSE(p.chromium->CreateBrowser(nullptr)); // one page per component
    p.AnswerCreation();
    EXPECT_TRUE(p.chromium->Initialized());
    EXPECT_EQ(p.heard, (std::vector<std::string> { "created, 6 sent" }));
    EXPECT_EQ(p.transport.Log(),
        (std::vector<std::string> { R"(Target.setDiscoverTargets - {"discover":true})",
            R"(Target.createTarget - {"url":"about:blank"})",
            R"(Target.attachToTarget - {"targetId":"T1","flatten":true})", "Page.enable S1 {}",
            "Network.enable S1 {}", "Inspector.enable S1 {}",
            R"(Page.navigate S1 {"url":"http://a/"})" }));
    EXPECT_FALSE(p.chromium->CreateBrowser(nullptr));
}

struct CreationFailure {
    const char* name;
    std::vector<std::pair<const char*, const char*>> answers; // method, result
    const char* refused; // the method whose reply is an error
    bool targetClosed; // the half-made page is closed again
};

// A row prints as its name where a test fails.
inline void PrintTo(const CreationFailure& row, std::ostream* os)
{
    *os << row.name;
}

class ScriptedCreation : public ::testing::TestWithParam<CreationFailure> { };

TEST_P(ScriptedCreation, FailingAtAStepLeavesNothingBehindAndAllowsAnotherTry)
{
    const CreationFailure& c = GetParam();
    ScriptedPage p;
    ASSERT_TRUE(p.chromium->CreateBrowser(nullptr));
    for (const auto& [method, result] : c.answers)
        ASSERT_TRUE(p.transport.Reply(method, result)) << method;
    ASSERT_TRUE(p.transport.Fail(c.refused, R"({"code":-32000,"message":"no"})"));
    // Replies still on their way change nothing.
    p.transport.Reply("Network.enable", "{}");
    p.transport.Reply("Inspector.enable", "{}");

    EXPECT_TRUE(p.heard.empty());
    EXPECT_FALSE(p.chromium->Initialized());
    EXPECT_EQ(p.log,
        (std::vector<std::string> { std::string("TChromium: creating the page failed at ")
            + c.refused + R"(: {"code":-32000,"message":"no"})" }));
    EXPECT_EQ(
        p.transport.Log().back() == R"(Target.closeTarget - {"targetId":"T1"})", c.targetClosed);

    const int before = p.Sent();
    ASSERT_TRUE(p.chromium->CreateBrowser(nullptr));
    ASSERT_GT(p.Sent(), before);
    EXPECT_EQ(p.transport.Sent[before + 1].Method, "Target.createTarget");
}

INSTANTIATE_TEST_SUITE_P(Table, ScriptedCreation,
    ::testing::Values(CreationFailure { "AtCreateTarget", {}, "Target.createTarget", false },
        CreationFailure { "AtAttachToTarget", { { "Target.createTarget", R"({"targetId":"T1"})" } },
            "Target.attachToTarget", true },
        CreationFailure { "AtPageEnable",
            { { "Target.createTarget", R"({"targetId":"T1"})" },
                { "Target.attachToTarget", R"({"sessionId":"S1"})" } },
            "Page.enable", true }),
    [](const auto& row) { return std::string(row.param.name); });

enum class Do { Load, Close, Event, PageEvent, Reply, Fail, ClosePipe, Mark, Pump };

struct Step {
    Do what;
    const char* method = ""; // the URL for Load
    const char* json = "{}";
};

struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> heard; // after "created, 6 sent"
};

// A row prints as its name where a test fails.
inline void PrintTo(const SequenceCase& row, std::ostream* os)
{
    *os << row.name;
}

class ScriptedSequences : public ::testing::TestWithParam<SequenceCase> { };

TEST_P(ScriptedSequences, TheWindowHearsEachThingOnce)
{
    const SequenceCase& c = GetParam();
    ScriptedPage p;
    ASSERT_TRUE(p.chromium->CreateBrowser(nullptr));
    p.AnswerCreation();
    for (const Step& s : c.steps) {
        switch (s.what) {
        case Do::Load:
            p.chromium->LoadURL(QString::fromUtf8(s.method));
            break;
        case Do::Close:
            p.chromium->CloseBrowser(true);
            break;
        case Do::Event:
            p.transport.Event(s.method, s.json);
            break;
        case Do::PageEvent:
            p.transport.Event(s.method, s.json, "S1");
            break;
        case Do::Reply:
            ASSERT_TRUE(p.transport.Reply(s.method, s.json)) << s.method;
            break;
        case Do::Fail:
            ASSERT_TRUE(p.transport.Fail(s.method, s.json)) << s.method;
            break;
        case Do::ClosePipe:
            p.transport.Close();
            break;
        case Do::Mark:
            p.heard.push_back("|");
            break;
        case Do::Pump:
            Pump();
            break;
        }
    }
    Pump();
    std::vector<std::string> expected { "created, 6 sent" };
    expected.insert(expected.end(), c.heard.begin(), c.heard.end());
    EXPECT_EQ(p.heard, expected);
}

const char* kMainFrame = R"({"frame":{"id":"T1","loaderId":"L1","url":"http://a/"}})";

INSTANTIATE_TEST_SUITE_P(Table, ScriptedSequences,
    ::testing::Values(
        SequenceCase { "LoadEndWithTheDocumentsStatus",
            { { Do::Load, "http://a/" },
                { Do::Reply, "Page.navigate", R"({"frameId":"T1","loaderId":"L1"})" },
                { Do::PageEvent, "Page.frameNavigated", kMainFrame },
                { Do::PageEvent, "Network.responseReceived",
                    R"({"type":"Document","loaderId":"L1","response":{"status":200}})" },
                { Do::PageEvent, "Page.loadEventFired" } },
            { "address http://a/", "end main 200 http://a/" } },
        SequenceCase { "TheAddressFollowsTheMainFrameOnly",
            { { Do::PageEvent, "Page.frameNavigated", kMainFrame },
                { Do::PageEvent, "Page.frameNavigated",
                    R"({"frame":{"id":"F2","parentId":"T1","loaderId":"L9","url":"http://ad/"}})" },
                { Do::PageEvent, "Page.navigatedWithinDocument",
                    R"({"frameId":"F2","url":"http://ad/#x"})" },
                { Do::PageEvent, "Page.navigatedWithinDocument",
                    R"({"frameId":"T1","url":"http://a/#part"})" },
                { Do::PageEvent, "Page.frameNavigated",
                    R"({"frame":{"id":"T1","loaderId":"L2","url":"chrome-error://chromewebdata/"}})" } },
            { "address http://a/", "address http://a/#part" } },
        SequenceCase { "FailureToldTwiceIsReportedOnceAndTheErrorPageIsNoLoadEnd",
            { { Do::Load, "http://a/" },
                { Do::PageEvent, "Network.requestWillBeSent",
                    R"({"requestId":"L1","frameId":"T1","type":"Document","request":{"url":"http://a/"}})" },
                { Do::Reply, "Page.navigate",
                    R"({"frameId":"T1","loaderId":"L1","errorText":"net::ERR_CONNECTION_REFUSED"})" },
                { Do::PageEvent, "Network.loadingFailed",
                    R"({"requestId":"L1","errorText":"net::ERR_CONNECTION_REFUSED"})" },
                { Do::PageEvent, "Page.frameNavigated",
                    R"({"frame":{"id":"T1","loaderId":"L2","url":"chrome-error://chromewebdata/"}})" },
                { Do::PageEvent, "Page.loadEventFired" } },
            { "error main -102 http://a/" } },
        SequenceCase { "AnotherSessionsEventsAreNotThePages",
            { { Do::Event, "Page.frameNavigated", kMainFrame },
                { Do::Event, "Page.loadEventFired" } },
            {} },
        SequenceCase { "CrashToldByPageBrowserAndPipeIsOneCrash",
            { { Do::PageEvent, "Inspector.targetCrashed" },
                { Do::Event, "Target.targetCrashed",
                    R"({"targetId":"T1","status":"crashed","errorCode":139})" },
                { Do::Pump }, { Do::ClosePipe } },
            { "crash 2 139 render process crashed" } },
        SequenceCase { "PipeClosingIsTheBrowsersEnd", { { Do::ClosePipe } },
            { "crash 1 0 browser process ended" } },
        SequenceCase { "CloseEndsWithOneBeforeCloseAndNoCrash",
            { { Do::Close }, { Do::Event, "Target.targetDestroyed", R"({"targetId":"T1"})" },
                { Do::Event, "Target.detachedFromTarget", R"({"sessionId":"S1"})" },
                { Do::ClosePipe } },
            { "before close" } },
        SequenceCase { "RefusedCloseStillEnds",
            { { Do::Close }, { Do::Fail, "Target.closeTarget", R"({"code":-32000})" } },
            { "before close" } },
        SequenceCase { "CloseWithoutABrowserEndsLaterNotInsideTheCaller",
            { { Do::ClosePipe }, { Do::Close }, { Do::Mark } },
            { "crash 1 0 browser process ended", "|", "before close" } }),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ScriptedPage, MethodResultsCarryTheCallersIdsEvenWhenTheyRepeat)
{
    ScriptedPage p;
    p.Execute(3, QStringLiteral("Page.crash"), nullptr);
    EXPECT_EQ(
        p.log, (std::vector<std::string> { "TChromium: no page, Page.crash (id=3) not sent" }));
    EXPECT_TRUE(p.transport.Sent.empty());

    ASSERT_TRUE(p.chromium->CreateBrowser(nullptr));
    p.AnswerCreation();
    auto expression = TCefDictionaryValue::New();
    expression->SetString("expression", QStringLiteral("6*7"));
    p.Execute(7, QStringLiteral("Page.getLayoutMetrics"), nullptr);
    p.Execute(7, QStringLiteral("Runtime.evaluate"), expression);
    EXPECT_EQ(p.transport.Log().back(), R"(Runtime.evaluate S1 {"expression":"6*7"})");
    ASSERT_TRUE(p.transport.Reply("Runtime.evaluate", R"({"result":{"value":42}})"));
    ASSERT_TRUE(p.transport.Fail("Page.getLayoutMetrics", R"({"code":-32601})"));
    EXPECT_EQ(p.heard,
        (std::vector<std::string> {
            "created, 6 sent", R"(result 7 ok {"result":{"value":42}})", "result 7 failed -" }));
}

} // namespace
