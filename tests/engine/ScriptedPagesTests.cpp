// Several page components on one scripted transport, and a page in a
// context of its own at the viewport asked for: what each component sends,
// in which order, and what each one hears of the others' events.
#include "DevToolsChromium.h"
#include "EngineLog.h"
#include "ScriptedTransport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using namespace enginetest;

namespace {

// One page component on a shared transport, with what it hears in order.
struct HeardPage {
    std::unique_ptr<TDevToolsChromium> chromium;
    std::vector<std::string> heard;

    // The lambda hands out the address of the caller's transport, so several pages can share one
    // and the transport must outlive them all; the tests declare it first for that reason. The
    // handlers below capture this, so a HeardPage has to stay where it was built: after a move
    // they would still write to the old object.
    explicit HeardPage(ScriptedTransport& transport)
        : chromium(std::make_unique<TDevToolsChromium>(
            [&transport]() -> TDevToolsTransport* { return &transport; }))
    {
        TChromium* page = chromium.get();
        QObject::connect(
            page, &TChromium::OnAfterCreated, [this](TChromium*) { heard.push_back("created"); });
        QObject::connect(page, &TChromium::OnBeforeClose,
            [this](TChromium*) { heard.push_back("before close"); });
        QObject::connect(
            page, &TChromium::OnLoadEnd, [this](TChromium*, const TCefFrame* f, int status) {
                // Status and address share one line, so a status taken from another page's
                // response shows up as a mismatch. The status is 0 when no response was reported
                // for the load.
                heard.push_back("end " + std::to_string(status) + ' ' + f->Url.toStdString());
            });
        QObject::connect(page, &TChromium::OnLoadError,
            [this](TChromium*, const TCefFrame*, int code, const QString&, const QString& url) {
                // The error text is left out. No test here expects such a line, but since the
                // heard lists are compared whole, an unexpected load error still fails them.
                heard.push_back("error " + std::to_string(code) + ' ' + url.toStdString());
            });
        QObject::connect(page, &TChromium::OnRenderProcessTerminated,
            [this](TChromium*, int status, int, const QString& text) {
                heard.push_back("crash " + std::to_string(status) + ' ' + text.toStdString());
            });
        QObject::connect(page, &TChromium::OnAddressChange, [this](TChromium*, const QString& url) {
            heard.push_back("address " + url.toStdString());
        });
    }
};

// The browser's answers to one page's creation, with the ids it gives.
void AnswerCreation(ScriptedTransport& t, const std::string& target, const std::string& session)
{
    // The order is fixed: attachToTarget carries the id from this reply, so it is sent only once
    // createTarget is answered, and Reply returns false for a command not sent yet. A failed
    // ASSERT_TRUE leaves only this function; the calling test goes on.
    ASSERT_TRUE(t.Reply("Target.createTarget", R"({"targetId":")" + target + R"("})"));
    ASSERT_TRUE(t.Reply("Target.attachToTarget", R"({"sessionId":")" + session + R"("})"));
    for (const char* domain :
        { "Page.enable", "Network.enable", "Inspector.enable", "Fetch.enable" })
        ASSERT_TRUE(t.Reply(domain, "{}"));
}

std::string Frame(const std::string& target, const std::string& url)
{
    return R"({"frame":{"id":")" + target + R"(","loaderId":"L)" + target + R"(","url":")" + url
        + R"("}})";
}

void Pump()
{
    // The scripted transport calls its listeners and reply handlers at once; this is for whatever
    // the pages have left in Qt's event queue, and has to run before a check that depends on it.
    QCoreApplication::processEvents();
}

// The engine's log lines go here instead of the test's output.
struct LogRig {
    std::vector<std::string> log;
    // As a base class of the fixtures this is built before their members and destroyed after them,
    // so lines logged while a page is torn down still find the vector.
    LogRig()
    {
        SetEngineLogSinks({ [this](const QString& l) { log.push_back(l.toStdString()); }, {} });
    }
    // The sink captures this, so it must be taken out before the vector goes.
    ~LogRig() { SetEngineLogSinks({}); }
};

class SeveralPages : public ::testing::Test, protected LogRig { };

TEST_F(SeveralPages, EachHearsOnlyItsOwnSessionAndTheBrowserEventsThatNameIt)
{
    ScriptedTransport t;
    HeardPage a(t), b(t);
    a.chromium->SetDefaultUrl(QStringLiteral("http://a/"));
    b.chromium->SetDefaultUrl(QStringLiteral("http://b/"));
    ASSERT_TRUE(a.chromium->CreateBrowser(nullptr));
    ASSERT_TRUE(b.chromium->CreateBrowser(nullptr));
    AnswerCreation(t, "TA", "SA"); // the oldest command of each method is a's
    AnswerCreation(t, "TB", "SB");
    // Ending on b's navigation shows that b's answers moved b on, with b's session and address,
    // although a had sent the same methods before it.
    EXPECT_EQ(t.Log().back(), R"(Page.navigate SB {"url":"http://b/"})");

    // The same events on both sessions, interleaved, each page's own way.
    for (const auto& [target, session, url] :
        { std::tuple { "TA", "SA", "http://a/" }, std::tuple { "TB", "SB", "http://b/" } }) {
        t.Event("Page.frameNavigated", Frame(target, url), session);
        // The loader id matches the one Frame gave, LTA or LTB, which ties the status to that
        // navigation. The second letter of the session picks it: SA gets 200, SB gets 404.
        t.Event("Network.responseReceived",
            std::string(R"({"type":"Document","loaderId":"L)") + target
                + R"(","response":{"status":)" + (session[1] == 'A' ? "200" : "404") + "}}",
            session);
    }
    // The loads end in the reverse of the order in which they began, so a page that took the
    // latest navigation or status on the pipe for its own would report the wrong one.
    t.Event("Page.loadEventFired", "{}", "SB");
    t.Event("Page.loadEventFired", "{}", "SA");
    // The browser's own events name the page they are about.
    t.Event("Target.targetCrashed", R"({"targetId":"TB","status":"crashed","errorCode":139})");
    // Both this and the next event tell of a's end, yet a may report just one "before close".
    // These events carry no session of their own, only the ids in their params; TX belongs to
    // neither page and must change nothing.
    t.Event("Target.detachedFromTarget", R"({"sessionId":"SA","targetId":"TA"})");
    t.Event("Target.targetDestroyed", R"({"targetId":"TA"})");
    t.Event("Target.targetDestroyed", R"({"targetId":"TX"})");
    Pump();
    EXPECT_EQ(a.heard,
        (std::vector<std::string> {
            "created", "address http://a/", "end 200 http://a/", "before close" }));
    EXPECT_EQ(b.heard,
        (std::vector<std::string> { "created", "address http://b/", "end 404 http://b/",
            "crash 2 render process crashed" }));
    // A closed page is no longer initialized, while one whose renderer crashed still is.
    EXPECT_FALSE(a.chromium->Initialized());
    EXPECT_TRUE(b.chromium->Initialized());

    // The browser's end is every page's.
    t.Close();
    Pump();
    EXPECT_EQ(a.heard.size(), 4u); // already closed: nothing more
    EXPECT_EQ(b.heard.back(), "crash 2 render process crashed"); // its crash was told already
    // A page started on a pipe that has already closed still gets true from CreateBrowser; the
    // failure is heard as a crash line, with no "created" before it.
    HeardPage c(t);
    EXPECT_TRUE(c.chromium->CreateBrowser(nullptr));
    Pump();
    EXPECT_EQ(c.heard, (std::vector<std::string> { "crash 1 browser process ended" }));
}

TEST_F(SeveralPages, ThePipesEndReachesEveryLivePageAndEveryCloseUnderWay)
{
    ScriptedTransport t;
    HeardPage a(t), b(t), c(t);
    for (HeardPage* p : { &a, &b, &c })
        ASSERT_TRUE(p->chromium->CreateBrowser(nullptr));
    // Replies go to the oldest unanswered command of a method, so these two sets serve a and b and
    // leave c's createTarget open.
    AnswerCreation(t, "TA", "SA");
    AnswerCreation(t, "TB", "SB");
    // c is still being made, b is closing.
    b.chromium->CloseBrowser(true);
    // Closing the transport drops every pending reply handler, so neither c's creation nor b's
    // close can finish by a reply; both have to act on the closing message.
    t.Close();
    Pump();
    // The same end is told by state: a finished page hears a crash, a page being closed hears the
    // close it asked for, and a page still being made hears a crash without ever having been
    // created.
    EXPECT_EQ(a.heard, (std::vector<std::string> { "created", "crash 1 browser process ended" }));
    EXPECT_EQ(b.heard, (std::vector<std::string> { "created", "before close" }));
    EXPECT_EQ(c.heard, (std::vector<std::string> { "crash 1 browser process ended" }));
}

TEST_F(SeveralPages, AClosedPageMadeAgainHearsEachEventOnce)
{
    ScriptedTransport t;
    HeardPage a(t);
    // The ids are the same in each round on purpose. A listener left behind by an earlier round
    // would still match TA and SA, and after three rounds one navigation could be heard four
    // times.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(a.chromium->CreateBrowser(nullptr));
        AnswerCreation(t, "TA", "SA");
        a.chromium->CloseBrowser(true);
        // The close command is never answered here; the target's destruction alone has to finish
        // the close, or the next CreateBrowser could not start afresh.
        t.Event("Target.targetDestroyed", R"({"targetId":"TA"})");
    }
    ASSERT_TRUE(a.chromium->CreateBrowser(nullptr));
    AnswerCreation(t, "TA", "SA");
    a.heard.clear();
    t.Event("Page.frameNavigated", Frame("TA", "http://a/"), "SA");
    t.Event("Page.loadEventFired", "{}", "SA");
    // No Network.responseReceived was sent for this load, hence status 0.
    EXPECT_EQ(a.heard, (std::vector<std::string> { "address http://a/", "end 0 http://a/" }));
}

// ---------------------------------------------------------------------------
// A context of its own, at the viewport asked for

// A page in a context of its own at 375 x 812, on a transport of its own.
struct PrivateRig : LogRig {
    // Declared before page, which takes a reference to it, so it is built first and destroyed
    // last.
    ScriptedTransport t;
    HeardPage page { t };

    void Create(bool hideScrollbars = true)
    {
        // These settings shape the creation commands, so they come before CreateBrowser: the
        // context is asked for first, and the size already goes into createTarget.
        page.chromium->SetPrivateContext(true);
        page.chromium->SetInitialViewport(375, 812, hideScrollbars);
        page.chromium->SetDefaultUrl(QStringLiteral("http://a/"));
        ASSERT_TRUE(page.chromium->CreateBrowser(nullptr));
    }
    // Every step of the creation answered.
    void AnswerAll()
    {
        ASSERT_TRUE(t.Reply("Target.createBrowserContext", R"({"browserContextId":"C1"})"));
        AnswerCreation(t, "T1", "S1");
        ASSERT_TRUE(t.Reply("Emulation.setDeviceMetricsOverride", "{}"));
        // Not asserted: after Create(false) this command was never sent and Reply returns false.
        t.Reply("Emulation.setScrollbarsHidden", "{}");
    }
    // The commands sent from the from-th on.
    std::vector<std::string> Since(size_t from) const
    {
        // Log() builds a new vector at each call, so both iterators must come from this one copy.
        // The std::min keeps the start inside it: with 12 commands sent, Since(12) or more gives
        // an empty list.
        const auto all = t.Log();
        return { all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end() };
    }
};

class PrivateContext : public ::testing::Test, protected PrivateRig { };

TEST_F(PrivateContext, TheContextTheSizeAndTheScrollbarsComeBeforeTheFirstLoad)
{
    Create();
    ASSERT_TRUE(t.Reply("Target.createBrowserContext", R"({"browserContextId":"C1"})"));
    AnswerCreation(t, "T1", "S1");
    EXPECT_TRUE(page.heard.empty()) << "created before the viewport was in place";
    EXPECT_FALSE(t.WasSent("Page.navigate"));
    ASSERT_TRUE(t.Reply("Emulation.setDeviceMetricsOverride", "{}"));
    // The size alone is not enough when the scrollbars are to be hidden: the first load waits for
    // that reply too.
    EXPECT_FALSE(t.WasSent("Page.navigate"));
    ASSERT_TRUE(t.Reply("Emulation.setScrollbarsHidden", "{}"));
    EXPECT_EQ(page.heard, (std::vector<std::string> { "created" }));
    // The whole log is compared, so an extra or misplaced command fails as well. The first two
    // commands are never answered, which shows that the creation does not wait for them. A "-"
    // marks a command to the browser itself; from Page.enable on, all go to session S1.
    EXPECT_EQ(t.Log(),
        (std::vector<std::string> {
            R"(Browser.setDownloadBehavior - {"behavior":"deny","eventsEnabled":true})",
            R"(Target.setDiscoverTargets - {"discover":true})", "Target.createBrowserContext - {}",
            R"(Target.createTarget - {"url":"about:blank","width":375,"height":812,)"
            R"("browserContextId":"C1"})",
            R"(Target.attachToTarget - {"targetId":"T1","flatten":true})", "Page.enable S1 {}",
            "Network.enable S1 {}", "Inspector.enable S1 {}",
            R"(Fetch.enable S1 {"patterns":[{"urlPattern":"file://*","requestStage":"Request"}]})",
            R"(Emulation.setDeviceMetricsOverride S1 {"width":375,"height":812,)"
            R"("deviceScaleFactor":1.0,"mobile":false})",
            R"(Emulation.setScrollbarsHidden S1 {"hidden":true})",
            R"(Page.navigate S1 {"url":"http://a/"})" }));
}

TEST_F(PrivateContext, ScrollbarsAreLeftAloneUnlessAsked)
{
    Create(false);
    ASSERT_TRUE(t.Reply("Target.createBrowserContext", R"({"browserContextId":"C1"})"));
    AnswerCreation(t, "T1", "S1");
    ASSERT_TRUE(t.Reply("Emulation.setDeviceMetricsOverride", "{}"));
    // Without the scrollbar step, the reply to the size is the last one awaited, and "created"
    // follows it directly.
    EXPECT_EQ(page.heard, (std::vector<std::string> { "created" }));
    EXPECT_FALSE(t.WasSent("Emulation.setScrollbarsHidden"));
}

TEST_F(PrivateContext, ClosingDisposesOfTheContextAfterTheTargetAndOnlyThenTellsOfTheEnd)
{
    Create();
    AnswerAll();
    const size_t mark = t.Sent.size();
    page.chromium->CloseBrowser(true);
    // This reply says only that the close was accepted. The context has to wait until the target
    // is reported gone.
    ASSERT_TRUE(t.Reply("Target.closeTarget", R"({"success":true})"));
    EXPECT_FALSE(t.WasSent("Target.disposeBrowserContext")) << "the target is not gone yet";
    t.Event("Target.detachedFromTarget", R"({"sessionId":"S1","targetId":"T1"})");
    t.Event("Target.targetDestroyed", R"({"targetId":"T1"})");
    // Two events report the target's end, but the context is disposed of once.
    EXPECT_EQ(Since(mark),
        (std::vector<std::string> { R"(Target.closeTarget - {"targetId":"T1"})",
            R"(Target.disposeBrowserContext - {"browserContextId":"C1"})" }));
    EXPECT_EQ(page.heard, (std::vector<std::string> { "created" }));
    // The page tells of its end only after this reply, so whoever hears "before close" can count
    // on the context being gone.
    ASSERT_TRUE(t.Reply("Target.disposeBrowserContext", "{}"));
    Pump();
    EXPECT_EQ(page.heard, (std::vector<std::string> { "created", "before close" }));

    // The next page gets a new context of its own.
    ASSERT_TRUE(page.chromium->CreateBrowser(nullptr));
    // The private setting outlasts the close: Create() is not called again, yet a context is asked
    // for rather than C1 being used once more.
    EXPECT_EQ(t.Log().back(), "Target.createBrowserContext - {}");
}

TEST_F(PrivateContext, ARefusedCloseStillDisposesOfTheContextAndEnds)
{
    Create();
    AnswerAll();
    page.chromium->CloseBrowser(true);
    ASSERT_TRUE(t.Fail("Target.closeTarget", R"({"code":-32000})"));
    // No event reports the target's end here, so the error reply itself must have led to the
    // dispose command; otherwise there would be nothing to answer.
    ASSERT_TRUE(t.Reply("Target.disposeBrowserContext", "{}"));
    Pump();
    EXPECT_EQ(page.heard, (std::vector<std::string> { "created", "before close" }));
}

TEST_F(PrivateContext, ThePipesEndWhileTheContextGoesIsStillOneEnd)
{
    Create();
    AnswerAll();
    page.chromium->CloseBrowser(true);
    t.Event("Target.targetDestroyed", R"({"targetId":"T1"})");
    // This drops the reply handlers, so no answer to a dispose can come. The page has to end on
    // the closing of the pipe, with one "before close" and no crash line.
    t.Close();
    Pump();
    EXPECT_EQ(page.heard, (std::vector<std::string> { "created", "before close" }));
}

struct GiveUpCase {
    const char* name;
    // Answered in this order, so each method must already have been sent when its turn comes.
    std::vector<std::pair<const char*, const char*>> answers; // method, result
    // Never null, since the test reads its first character to choose between refusal and close.
    const char* refused; // the step whose reply is an error; empty: CloseBrowser there
    std::vector<std::string> cleanup; // what is sent after that step
    // The complete list: empty after a refusal, "before close" after a close, and never "created",
    // as no row completes the creation.
    std::vector<std::string> heard;
};

inline void PrintTo(const GiveUpCase& row, std::ostream* os)
{
    *os << row.name;
}

class PrivateCreationGivenUp : public ::testing::TestWithParam<GiveUpCase>,
                               protected PrivateRig { };

const char* kContext = R"({"browserContextId":"C1"})";
const char* kTarget = R"({"targetId":"T1"})";
const char* kSession = R"({"sessionId":"S1"})";
// The cleanup commands repeat the ids the browser gave, so T1 and C1 here must match those in
// kTarget and kContext.
const std::string kCloseT1 = R"(Target.closeTarget - {"targetId":"T1"})";
const std::string kDisposeC1 = R"(Target.disposeBrowserContext - {"browserContextId":"C1"})";

TEST_P(PrivateCreationGivenUp, WhatWasMadeGoesAndTheContextToo)
{
    const GiveUpCase& c = GetParam();
    Create();
    for (const auto& [method, result] : c.answers)
        ASSERT_TRUE(t.Reply(method, result)) << method;
    // Taken before the refusal, because Fail runs the handler at once and the cleanup is sent
    // inside that call.
    size_t mark = t.Sent.size();
    if (*c.refused) {
        ASSERT_TRUE(t.Fail(c.refused, R"({"code":-32000,"message":"no"})"));
        EXPECT_EQ(log.size(), 1u); // the step that failed, and why
    } else {
        page.chromium->CloseBrowser(true);
        mark = t.Sent.size(); // what CloseBrowser itself sent is not the cleanup's
        // The step in flight comes back after all.
        const auto [method, result] = c.answers.empty()
            ? std::pair { "Target.createBrowserContext", kContext }
            : std::pair { "Target.createTarget", kTarget };
        // The late reply brings the id of something that now exists and must be removed: C1 when
        // no step was answered, otherwise T1. A row that closes at a later step would need its own
        // pair here.
        ASSERT_TRUE(t.Reply(method, result));
    }
    Pump();
    // Nothing answers the cleanup commands, so closeTarget and the dispose go out one after the
    // other without waiting, unlike the close of a finished page.
    EXPECT_EQ(Since(mark), c.cleanup);
    EXPECT_EQ(page.heard, c.heard);
    EXPECT_FALSE(page.chromium->Initialized());
    EXPECT_FALSE(t.WasSent("Page.navigate"));
}

// The cleanup grows with what exists: nothing after a refused context, C1 after a refused target,
// then T1 before C1. RefusedViewport leaves Fetch.enable unanswered, yet the size command is there
// to refuse, so it does not wait for that reply.
INSTANTIATE_TEST_SUITE_P(Table, PrivateCreationGivenUp,
    ::testing::Values(GiveUpCase { "RefusedContext", {}, "Target.createBrowserContext", {}, {} },
        GiveUpCase { "RefusedTarget", { { "Target.createBrowserContext", kContext } },
            "Target.createTarget", { kDisposeC1 }, {} },
        GiveUpCase { "RefusedAttach",
            { { "Target.createBrowserContext", kContext }, { "Target.createTarget", kTarget } },
            "Target.attachToTarget", { kCloseT1, kDisposeC1 }, {} },
        GiveUpCase { "RefusedViewport",
            { { "Target.createBrowserContext", kContext }, { "Target.createTarget", kTarget },
                { "Target.attachToTarget", kSession }, { "Page.enable", "{}" },
                { "Network.enable", "{}" }, { "Inspector.enable", "{}" } },
            "Emulation.setDeviceMetricsOverride", { kCloseT1, kDisposeC1 }, {} },
        GiveUpCase { "ClosedWhileTheContextWasMade", {}, "", { kDisposeC1 }, { "before close" } },
        GiveUpCase { "ClosedWhileTheTargetWasMade", { { "Target.createBrowserContext", kContext } },
            "", { kCloseT1, kDisposeC1 }, { "before close" } }),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
