// The page component over a scripted transport: the sequences a real browser
// will not produce on demand (a step of the creation refused, a failure told
// twice, a crash told by the page, the browser and the pipe's end at once).
#include "DevToolsChromium.h"
#include "EngineLog.h"
#include "ScriptedTransport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

#include <memory>
#include <string>
#include <vector>

using namespace enginetest;

namespace {

// A page whose transport is the test's, with what the window hears in order.
struct ScriptedPage {
    // Declared before the component because the provider below hands out its address. Its Sent
    // list keeps each message after it is answered, so counts and indexes into it only grow during
    // a test.
    ScriptedTransport transport;
    // Read each time the component asks for a transport, so a test can flip it midway. While false
    // the provider gives null, which is how the component learns that the engine is not up yet.
    bool engineStarted = true;
    // The provider captures this, so a ScriptedPage has to stay where it was built. The unique_ptr
    // and the destructor declared below leave it with neither copy nor move.
    std::unique_ptr<TDevToolsChromium> chromium = std::make_unique<TDevToolsChromium>(
        [this]() -> TDevToolsTransport* { return engineStarted ? &transport : nullptr; });
    // One flat list for all signals and method results, so a test compares their order across
    // kinds as well as their content and number.
    std::vector<std::string> heard;
    std::vector<std::string> log;

    // The connections have no context object, so they last until the component is destroyed and
    // run inside the emitting call. What is in heard right after a call was therefore told during
    // it, which the Mark step relies on.
    ScriptedPage()
    {
        // The sinks are set by a free function, not on this component, so they outlive it unless
        // removed. Keep one ScriptedPage alive at a time, or lines would go to the wrong log.
        SetEngineLogSinks(
            { [this](const QString& line) { log.push_back(line.toStdString()); }, {} });
        TChromium* page = chromium.get();
        // The count is taken while the signal runs, which places it among the messages. Eight is
        // two browser settings, create, attach and four enables; a first load sent too early would
        // make it nine.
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
                heard.push_back("crash " + std::to_string(status) + ' ' + std::to_string(code) + ' '
                    + text.toStdString());
            });
        QObject::connect(page, &TChromium::OnAddressChange, [this](TChromium*, const QString& url) {
            heard.push_back("address " + url.toStdString());
        });
    }
    // Sends a method; its answer is heard under id.
    void Execute(int id, const QString& method, const ICefDictionaryValue& params)
    {
        // The id is captured as well as passed on, so the entry shows the number this caller used
        // whatever number travels on the wire. A null params is allowed and stands for a method
        // without parameters.
        chromium->ExecuteDevToolsMethod(
            id, method, params, [this, id](bool ok, const ICefValue& result) {
                // An invalid result is written as "-", which keeps a failure without a value apart
                // from a success with an empty object, "{}".
                heard.push_back("result " + std::to_string(id) + (ok ? " ok " : " failed ")
                    + (result.IsValid() ? result.ToJson() : "-"));
            });
    }
    // The component goes first by hand because heard and log are declared after it and would
    // otherwise be destroyed before it, leaving its last signals to write into dead vectors. The
    // sinks go second, so lines logged while it closes still have a place to land.
    ~ScriptedPage()
    {
        chromium.reset(); // while its transport is still there
        SetEngineLogSinks({});
    }
    int Sent() const { return static_cast<int>(transport.Sent.size()); }

    // The browser's answers to a creation that goes well.
    void AnswerCreation()
    {
        // The order is forced: attaching carries the T1 of the first answer, and the enables carry
        // the S1 of the second. The two browser settings sent before them get no answer here, so
        // creation must not wait for one. A failed ASSERT leaves only this helper, and the calling
        // test runs on.
        ASSERT_TRUE(transport.Reply("Target.createTarget", R"({"targetId":"T1"})"));
        ASSERT_TRUE(transport.Reply("Target.attachToTarget", R"({"sessionId":"S1"})"));
        // These four are already on their way together once the session is known. The page counts
        // as created after they are answered.
        for (const char* domain :
            { "Page.enable", "Network.enable", "Inspector.enable", "Fetch.enable" })
            ASSERT_TRUE(transport.Reply(domain, "{}"));
    }
};

// Delivers what the component has queued for later. It handles what is pending and returns,
// without waiting for anything that is not yet due.
void Pump()
{
    QCoreApplication::processEvents();
}

TEST(ScriptedPage, CreationWaitsForTheEngineThenEnablesEverythingBeforeTheFirstLoad)
{
    // With no transport to be had, both calls must say no without sending anything or leaving a
    // state that blocks the later try.
    ScriptedPage p;
    p.engineStarted = false;
    EXPECT_FALSE(p.chromium->GlobalContextInitialized());
    EXPECT_FALSE(p.chromium->CreateBrowser(nullptr)); // the window retries later
    EXPECT_TRUE(p.transport.Sent.empty());

    p.engineStarted = true;
    // Set before creation, this becomes the first navigation. The target itself is opened on
    // about:blank, so the domains are enabled before the real document can produce an event.
    p.chromium->SetDefaultUrl(QStringLiteral("http://a/"));
    ASSERT_TRUE(p.chromium->CreateBrowser(nullptr));
    // Refused here while the first creation is still waiting for its answers, and again at the end
    // of the test when the page exists. Both states have to hold a second page off.
    EXPECT_FALSE(p.chromium->CreateBrowser(nullptr)); // one page per component
    p.AnswerCreation();
    EXPECT_TRUE(p.chromium->Initialized());
    EXPECT_EQ(p.heard, (std::vector<std::string> { "created, 8 sent" }));
    // Each line is method, session and parameters, with "-" for a message to the browser itself.
    // From Page.enable on they must carry S1, and Page.navigate is the ninth, after the created
    // signal counted eight.
    EXPECT_EQ(p.transport.Log(),
        (std::vector<std::string> {
            R"(Browser.setDownloadBehavior - {"behavior":"deny","eventsEnabled":true})",
            R"(Target.setDiscoverTargets - {"discover":true})",
            R"(Target.createTarget - {"url":"about:blank"})",
            R"(Target.attachToTarget - {"targetId":"T1","flatten":true})", "Page.enable S1 {}",
            "Network.enable S1 {}", "Inspector.enable S1 {}",
            R"(Fetch.enable S1 {"patterns":[{"urlPattern":"file://*","requestStage":"Request"}]})",
            R"(Page.navigate S1 {"url":"http://a/"})" }));
    EXPECT_FALSE(p.chromium->CreateBrowser(nullptr));
}

// One way for creation to stop: the answers are played in order, then the refused method gets an
// error. The answers must be those the component needs to reach that method, or there is nothing
// pending to refuse.
struct CreationFailure {
    const char* name;
    std::vector<std::pair<const char*, const char*>> answers; // method, result
    const char* refused; // the method whose reply is an error
    // True once createTarget has been answered, since from then on there is a T1 in the browser
    // that would otherwise stay open.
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
    // The two replies after it are not asserted, because only the Page.enable row has got far
    // enough to have those calls pending. There they arrive for a creation already given up and
    // must not revive it.
    ASSERT_TRUE(p.transport.Fail(c.refused, R"({"code":-32000,"message":"no"})"));
    // Replies still on their way change nothing.
    p.transport.Reply("Network.enable", "{}");
    p.transport.Reply("Inspector.enable", "{}");

    // Neither created nor before close may be told: the window never had this page, so it has none
    // to lose. The log line is its only trace.
    EXPECT_TRUE(p.heard.empty());
    EXPECT_FALSE(p.chromium->Initialized());
    EXPECT_EQ(p.log,
        (std::vector<std::string> { std::string("TChromium: creating the page failed at ")
            + c.refused + R"(: {"code":-32000,"message":"no"})" }));
    // Compares two truths, so it also checks the negative: when createTarget itself is refused, no
    // id is known and the last message must not be a close.
    EXPECT_EQ(
        p.transport.Log().back() == R"(Target.closeTarget - {"targetId":"T1"})", c.targetClosed);

    // The new try starts from the beginning. Failing at createTarget leaves three messages, so
    // before is 3, the two browser settings are repeated at 3 and 4, and createTarget is at 5.
    const int before = p.Sent();
    ASSERT_TRUE(p.chromium->CreateBrowser(nullptr));
    ASSERT_GT(p.Sent(), before);
    EXPECT_EQ(p.transport.Sent[before + 2].Method, "Target.createTarget");
}

// The rows stop creation at successive depths: no target, a target without a session, and a
// session with its enables under way.
INSTANTIATE_TEST_SUITE_P(Table, ScriptedCreation,
    ::testing::Values(CreationFailure { "AtCreateTarget", {}, "Target.createTarget", false },
        CreationFailure { "AtAttachToTarget", { { "Target.createTarget", R"({"targetId":"T1"})" } },
            "Target.attachToTarget", true },
        CreationFailure { "AtPageEnable",
            { { "Target.createTarget", R"({"targetId":"T1"})" },
                { "Target.attachToTarget", R"({"sessionId":"S1"})" } },
            "Page.enable", true }),
    [](const auto& row) { return std::string(row.param.name); });

// Event comes from the browser and PageEvent from the page's session S1. ClosePipe is a plain end
// and CutPipe an end forced by an oversized message. Mark and Pump act on the test alone.
enum class Do { Load, Close, Event, PageEvent, Reply, Fail, ClosePipe, CutPipe, Mark, Pump };

// Load reads only method, Event, PageEvent, Reply and Fail read both strings, and the other kinds
// read neither. The default "{}" serves events whose arrival is the whole message, such as
// Page.loadEventFired.
struct Step {
    Do what;
    const char* method = ""; // the URL for Load
    const char* json = "{}";
};

struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
    // The full list, not a selection: an entry too many fails as surely as a missing one, which is
    // how a row proves that something is told once or not at all.
    std::vector<std::string> heard; // after "created, 8 sent"
};

// A row prints as its name where a test fails.
inline void PrintTo(const SequenceCase& row, std::ostream* os)
{
    *os << row.name;
}

class ScriptedSequences : public ::testing::TestWithParam<SequenceCase> { };

// Each row starts from a created page with no default URL, so no navigation is pending until the
// row loads one. Steps run without pumping between them unless the row says so.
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
            // The session is what makes the event the page's own. The same frameNavigated sent
            // without S1 must leave the window hearing nothing.
            p.transport.Event(s.method, s.json, "S1");
            break;
        case Do::Reply:
            // Calls are matched by method name. The superseded row has two Page.navigate calls
            // open and counts on its first reply answering the older one.
            ASSERT_TRUE(p.transport.Reply(s.method, s.json)) << s.method;
            break;
        case Do::Fail:
            ASSERT_TRUE(p.transport.Fail(s.method, s.json)) << s.method;
            break;
        case Do::ClosePipe:
            p.transport.Close();
            break;
        case Do::CutPipe:
            p.transport.Close(true);
            break;
        case Do::Mark:
            // Separates what was told inside the calls so far from what comes later. Closing after
            // the pipe has ended must give "|" before "before close", so that the caller is not
            // re-entered.
            p.heard.push_back("|");
            break;
        case Do::Pump:
            Pump();
            break;
        }
    }
    // Deferred signals are let through before comparing. Without this a late before close would be
    // missed, and so would a second crash report still in the queue.
    Pump();
    std::vector<std::string> expected { "created, 8 sent" };
    expected.insert(expected.end(), c.heard.begin(), c.heard.end());
    EXPECT_EQ(p.heard, expected);
}

// The main frame has the target's id T1 and no parentId; the advertisement frame F2 names T1 as
// its parent. L1 ties this document to its network events.
const char* kMainFrame = R"({"frame":{"id":"T1","loaderId":"L1","url":"http://a/"}})";

// Some values are joined from several messages. The 200 of a load end comes from the response with
// loader L1, as the load event has no status. The crash row's 139 comes from the browser's event
// although the page spoke first, so the first notice alone cannot be the report; the pipe's end
// then adds nothing. Errors arrive as names and are told as network codes:
// net::ERR_CONNECTION_REFUSED is -102, net::ERR_ABORTED is -3.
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
        SequenceCase { "PipeCutAtAMessageOverTheCapSaysSo", { { Do::CutPipe } },
            { "crash 1 0 connection to the browser broken: a DevTools message passed the size "
              "cap" } },
        // A load of ours that ends without a document is told at once; one
        // superseded by our next is not told at all.
        SequenceCase { "OurDownloadIsALoadErrorAtOnce",
            { { Do::Load, "http://a/file.zip" },
                { Do::Reply, "Page.navigate",
                    R"({"frameId":"T1","loaderId":"L1","errorText":"net::ERR_ABORTED","isDownload":true})" } },
            { "error main -3 http://a/file.zip" } },
        SequenceCase { "OurLoadSupersededByOurNextIsNoError",
            { { Do::Load, "http://a/" }, { Do::Load, "http://b/" },
                { Do::Reply, "Page.navigate",
                    R"({"frameId":"T1","loaderId":"L1","errorText":"net::ERR_ABORTED"})" },
                { Do::Reply, "Page.navigate", R"({"frameId":"T1","loaderId":"L2"})" } },
            {} },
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
    // Without a page the call is dropped with a log line and its callback is not run: the list at
    // the end of the test has no entry for id 3.
    p.Execute(3, QStringLiteral("Page.crash"), nullptr);
    EXPECT_EQ(
        p.log, (std::vector<std::string> { "TChromium: no page, Page.crash (id=3) not sent" }));
    EXPECT_TRUE(p.transport.Sent.empty());

    ASSERT_TRUE(p.chromium->CreateBrowser(nullptr));
    p.AnswerCreation();
    auto expression = TCefDictionaryValue::New();
    expression->SetString("expression", QStringLiteral("6*7"));
    // Two calls share id 7 and are answered in reverse order. Each callback must still get its own
    // answer, so the caller's id cannot serve as the key for pending calls.
    p.Execute(7, QStringLiteral("Page.getLayoutMetrics"), nullptr);
    p.Execute(7, QStringLiteral("Runtime.evaluate"), expression);
    EXPECT_EQ(p.transport.Log().back(), R"(Runtime.evaluate S1 {"expression":"6*7"})");
    ASSERT_TRUE(p.transport.Reply("Runtime.evaluate", R"({"result":{"value":42}})"));
    ASSERT_TRUE(p.transport.Fail("Page.getLayoutMetrics", R"({"code":-32601})"));
    // The entries follow the order of the answers, not of the calls. The error object is not
    // handed on, so the refused call shows "-".
    EXPECT_EQ(p.heard,
        (std::vector<std::string> {
            "created, 8 sent", R"(result 7 ok {"result":{"value":42}})", "result 7 failed -" }));
}

// A page's dialog stops its scripts until it is answered: the component
// answers each at once, logs which and what it said, and counts them.
TEST(ScriptedPage, DialogsAreAnsweredAtOnceLoggedAndCounted)
{
    ScriptedPage p;
    ASSERT_TRUE(p.chromium->CreateBrowser(nullptr));
    p.AnswerCreation();
    p.chromium->LoadURL(QStringLiteral("http://a/"));
    // Drops what creation and the load logged, and the count below is taken after Page.navigate
    // went out, so both comparisons hold the dialogs' effects alone.
    p.log.clear();
    const size_t before = p.transport.Sent.size();
    // No step pumps or waits, so each answer has to leave while its event is being handled. The
    // defaultPrompt "x" is there to show that a prompt is answered with an empty text and not with
    // the page's suggestion.
    for (const char* type : { "alert", "confirm", "prompt", "beforeunload" }) {
        p.transport.Event("Page.javascriptDialogOpening",
            std::string(R"({"url":"http://a/","message":"Hi\nthere","type":")") + type
                + R"(","hasBrowserHandler":false,"defaultPrompt":"x"})",
            "S1");
    }
    std::vector<std::string> answers;
    for (size_t i = before; i < p.transport.Sent.size(); ++i)
        answers.push_back(p.transport.Sent[i].Method + ' ' + p.transport.Sent[i].Params);
    // Alert and confirm are declined. Prompt has to be accepted for its empty text to count as an
    // answer, and beforeunload accepted so that leaving the page goes ahead.
    EXPECT_EQ(answers,
        (std::vector<std::string> {
            R"(Page.handleJavaScriptDialog {"accept":false,"promptText":""})",
            R"(Page.handleJavaScriptDialog {"accept":false,"promptText":""})",
            R"(Page.handleJavaScriptDialog {"accept":true,"promptText":""})",
            R"(Page.handleJavaScriptDialog {"accept":true,"promptText":""})" }));
    // The event holds the JSON escape \n in a raw string, while these literals hold a real line
    // break: the message is logged decoded.
    EXPECT_EQ(p.log,
        (std::vector<std::string> {
            "TChromium: the page opened a dialog (alert) [Hi\nthere]: dismissed",
            "TChromium: the page opened a dialog (confirm) [Hi\nthere]: dismissed",
            "TChromium: the page opened a dialog (prompt) [Hi\nthere]: answered with an empty text",
            "TChromium: the page opened a dialog (beforeunload) [Hi\nthere]: accepted, the page "
            "is left as asked" }));
    EXPECT_EQ(p.chromium->DialogsOpened(), 4);
    // The count falls to zero within the call itself, before the browser has answered the
    // navigation.
    p.chromium->LoadURL(QStringLiteral("http://b/"));
    EXPECT_EQ(p.chromium->DialogsOpened(), 0) << "counted from the last LoadURL";
}

// Every request for a local file waits for the component: one under the
// page's folder (or a folder given on purpose) goes on, any other fails as
// access denied and the log says which.
TEST(ScriptedPage, LocalFilesOutsideThePagesFolderAreRefused)
{
    QTemporaryDir dir;
    // Only folders are made, none of the files asked for below. The decision therefore has to work
    // for a path that does not exist.
    ASSERT_TRUE(QDir(dir.path()).mkpath("site/img") && QDir(dir.path()).mkpath("other"));
    // The temporary folder may lie behind a symbolic link. Resolving it first keeps the URLs and
    // the expected log text on one spelling of the path.
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    ScriptedPage p;
    p.chromium->SetFileAccessFolders({ root + "/other" });
    ASSERT_TRUE(p.chromium->CreateBrowser(nullptr));
    p.AnswerCreation();
    // Loading this page is what makes root/site its folder; root/other is readable only because it
    // was given above. The root itself is in neither, which the secret.txt rows use.
    p.chromium->LoadURL("file://" + root + "/site/page.html");
    p.log.clear();
    const size_t before = p.transport.Sent.size();
    // The a%20b row needs its escape handled without being refused. The site/../secret.txt row
    // starts with an allowed folder and leaves it again, so comparing the text's beginning would
    // let it through.
    const std::pair<QString, const char*> rows[] = {
        { "file://" + root + "/site/page.html", "continue" },
        { "file://" + root + "/site/img/a%20b.png", "continue" },
        { "file://" + root + "/other/x.css", "continue" },
        { "file://" + root + "/secret.txt", "refuse" },
        { "file://" + root + "/site/../secret.txt", "refuse" },
        { "file:///etc/passwd", "refuse" },
    };
    int i = 0;
    for (const auto& [url, what] : rows) {
        // The ids run from interception-1 to interception-6 in row order, which lets each answer
        // below be tied to its request.
        p.transport.Event("Fetch.requestPaused",
            R"({"requestId":"interception-)" + std::to_string(++i) + R"(","request":{"url":")"
                + url.toStdString() + R"("},"frameId":"T1","resourceType":"Image"})",
            "S1");
    }
    std::vector<std::string> answers;
    for (size_t n = before; n < p.transport.Sent.size(); ++n)
        answers.push_back(p.transport.Sent[n].Method + ' ' + p.transport.Sent[n].Params);
    // Fatal, because the loop below indexes answers by row. It also shows that no request is left
    // paused and none is answered twice.
    ASSERT_EQ(answers.size(), std::size(rows));
    i = 0;
    for (const auto& [url, what] : rows) {
        SCOPED_TRACE(url.toStdString());
        // The counter is raised before use, so the first row has interception-1 and its answer at
        // index 0. The text stops after the id's closing quote, leaving each outcome to add its
        // own ending.
        const std::string id = R"({"requestId":"interception-)" + std::to_string(++i) + '"';
        EXPECT_EQ(answers[i - 1],
            std::string(what) == "continue"
                ? "Fetch.continueRequest " + id + '}'
                : "Fetch.failRequest " + id + R"(,"errorReason":"AccessDenied"})");
    }
    // One line for each refusal, also when two URLs lead to the same secret.txt.
    ASSERT_EQ(p.log.size(), 3u);
    // The line names the path without its scheme, then the resource type from the event, then the
    // readable folders with the page's own before those given.
    EXPECT_EQ(p.log[0],
        ("TChromium: file access refused: [" + root
            + "/secret.txt] (Image of the page) is outside the folders it may read [" + root
            + "/site, " + root + "/other]; --allow-file-access <dir> widens them")
            .toStdString());
}

// A request gate of the page's setup (--header, a login) replaces what the
// browser pauses on, and its end would drop it all: local files stay gated.
TEST(ScriptedPage, ThePagesOwnRequestGateKeepsTheLocalFilesGated)
{
    ScriptedPage p;
    ASSERT_TRUE(p.chromium->CreateBrowser(nullptr));
    p.AnswerCreation();
    const size_t before = p.transport.Sent.size();
    // Compared as text, so the order of keys matters. Methods passed through the component come
    // out with their keys in alphabetical order, unlike the same pattern sent at creation, where
    // urlPattern is first.
    const std::string files = R"({"requestStage":"Request","urlPattern":"file://*"})";
    // What the setup asks for beside what must reach the browser. A pattern list gets the file
    // pattern appended, even when empty, a missing list goes through as it is, and disable turns
    // into an enable for files alone.
    const struct {
        const char* method;
        std::string params;
        std::string sent;
    } rows[] = {
        { "Fetch.enable", R"({"patterns":[{"urlPattern":"http://h/*"}],"handleAuthRequests":true})",
            R"(Fetch.enable S1 {"handleAuthRequests":true,"patterns":[{"urlPattern":"http://h/*"},)"
                + files + "]}" },
        { "Fetch.enable", R"({"patterns":[]})", R"(Fetch.enable S1 {"patterns":[)" + files + "]}" },
        // Every request pauses, local files among them.
        { "Fetch.enable", "{}", "Fetch.enable S1 {}" },
        { "Fetch.disable", "{}", R"(Fetch.enable S1 {"patterns":[)" + files + "]}" },
    };
    // All rows share id 1 and an empty callback, and none is answered. Each must go out at once
    // without waiting for the one before.
    for (const auto& row : rows)
        p.chromium->ExecuteDevToolsMethodJson(1, row.method, row.params, {});
    // One message for each row: the file pattern has to travel in the rewritten call, not in a
    // second Fetch.enable, which would replace the first.
    ASSERT_EQ(p.transport.Sent.size() - before, std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& sent = p.transport.Sent[before + i];
        EXPECT_EQ(sent.Method + " S1 " + sent.Params, rows[i].sent);
    }
}

} // namespace
