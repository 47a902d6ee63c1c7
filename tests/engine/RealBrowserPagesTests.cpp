// Several pages of the real browser at once, each in a context of its own
// when asked, at the viewport asked for from its first layout; a page that
// fails fails alone, and the browser's end reaches every page.
#include "BrowserTestSupport.h"
#include "DevToolsConnection.h"

#include <QTimer>
#include <csignal>
#include <memory>

using namespace enginetest;

namespace {

// Counts the contexts made on request; the browser's default one is not listed. A reply without
// the list gives -1, so that no answer is not mistaken for no contexts.
int ContextCount()
{
    const TCefValue reply
        = GlobalCEFApp->Connection()->SendAndWait("Target.getBrowserContexts", "{}", {}, 5000);
    const TCefValue ids = reply.GetValue("result").GetValue("browserContextIds");
    return ids.IsValid() ? static_cast<int>(ids.GetSize()) : -1;
}

// Pages made at once, each with its own default URL, waited for together.
std::vector<std::unique_ptr<RecordedPage>> CreatePages(
    const std::vector<QString>& urls, bool privateContext)
{
    // Held by pointer, so a page keeps its address while the vector grows.
    std::vector<std::unique_ptr<RecordedPage>> pages;
    for (const QString& url : urls) {
        pages.push_back(std::make_unique<RecordedPage>());
        // The context and the URL are set before CreateBrowser, which only starts the making of
        // the page. No page is waited for inside this loop, so their creations overlap.
        pages.back()->Chromium->SetPrivateContext(privateContext);
        pages.back()->Chromium->SetDefaultUrl(url);
        EXPECT_TRUE(pages.back()->Chromium->CreateBrowser(nullptr));
    }
    // EXPECT and not ASSERT, because a gtest ASSERT can't be used in a function that returns a
    // value. On a timeout the pages are returned all the same, and the caller's own waits fail.
    EXPECT_TRUE(PumpUntil([&] {
        return std::all_of(
            pages.begin(), pages.end(), [](const auto& p) { return p->AfterCreated > 0; });
    }));
    return pages;
}

// The parameter says whether each page gets a private context.
class RealBrowserPages : public EngineFixture, public ::testing::WithParamInterface<bool> { };

// Loads three pages together, crashes the first, then closes it, and checks after each step that
// the other two noticed nothing. It runs with shared and with private contexts, since neither may
// mix up the pages' events.
TEST_P(RealBrowserPages, EachPageHearsOnlyItsOwnLoadAndOneCrashEndsOnlyItsPage)
{
    TinyHttpServer server;
    // False asks for the multi-process model, where a renderer can crash while the browser lives
    // on.
    ASSERT_TRUE(StartEngine(false, QString(), true));
    const std::vector<QString> urls { server.Url(QStringLiteral("/one")),
        server.Url(QStringLiteral("/two")), server.Url(QStringLiteral("/missing")) };
    auto pages = CreatePages(urls, GetParam());
    ASSERT_TRUE(PumpUntil([&] {
        return std::all_of(
            pages.begin(), pages.end(), [](const auto& p) { return !p->MainLoadEnds().empty(); });
    }));
    PumpFor(300); // anything else that would follow
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(urls[i].toStdString());
        ASSERT_EQ(pages[i]->MainLoadEnds().size(), 1u);
        EXPECT_EQ(pages[i]->MainLoadEnds()[0].Url, urls[i]);
        // The third URL is /missing: an HTTP error page still counts as a load end, with its
        // status 404.
        EXPECT_EQ(pages[i]->MainLoadEnds()[0].Status, i == 2 ? 404 : 200);
    }

    pages[0]->Execute(1, QStringLiteral("Page.crash"), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !pages[0]->Terminations.empty(); }));
    // Time for a second report of the same crash, or for one that reaches a wrong page.
    PumpFor(300);
    EXPECT_EQ(pages[0]->Terminations.size(), 1u);
    // 2 stands for a crash; a page whose browser was killed reports 1.
    EXPECT_EQ(pages[0]->Terminations[0].Status, 2);
    for (size_t i = 1; i < pages.size(); ++i) {
        EXPECT_TRUE(pages[i]->Terminations.empty());
        // Evaluate gives JSON text, so a string comes back in quotes: for /two the expected answer
        // is "/two" with its quotes. An answer at all shows that the page still runs scripts.
        EXPECT_EQ(pages[i]->Evaluate(QStringLiteral("location.pathname")),
            '"' + urls[i].mid(urls[i].lastIndexOf('/')).toStdString() + '"');
    }

    // Its close ends it alone, and the others go on loading.
    pages[0]->Chromium->CloseBrowser(true);
    ASSERT_TRUE(PumpUntil([&] { return pages[0]->BeforeClose > 0; }));
    pages[1]->Chromium->LoadURL(server.Url(QStringLiteral("/three")));
    // The list keeps growing over a page's life: /two was the first entry, /three is the second.
    ASSERT_TRUE(PumpUntil([&] { return pages[1]->MainLoadEnds().size() == 2; }));
    EXPECT_EQ(pages[1]->MainLoadEnds().back().Url, server.Url(QStringLiteral("/three")));
    EXPECT_EQ(pages[2]->BeforeClose + pages[1]->BeforeClose, 0);
    EXPECT_TRUE(pages[1]->Chromium->Initialized());
    EXPECT_TRUE(pages[2]->Chromium->Initialized());
}

INSTANTIATE_TEST_SUITE_P(Contexts, RealBrowserPages, ::testing::Values(false, true),
    [](const auto& row) { return std::string(row.param ? "Private" : "Shared"); });

// One page sets a cookie and a second page on the same host reads it, first in the shared context
// and then with a private context for each. The number of contexts is followed along the way, to
// see that each one is disposed of with its page.
TEST_F(EngineFixture, APageOfItsOwnContextSeesNoOtherPagesCookiesAndItsContextGoesWithIt)
{
    TinyHttpServer server;
    // A cookie set by /set without a path gets the path /, so /read would be given it too unless
    // the context keeps it away.
    server.Bodies[QStringLiteral("/set")]
        = "<html><body><script>document.cookie='taste=oat; max-age=3600'</script></body></html>";
    ASSERT_TRUE(StartEngine(false, QString(), true));
    const QString set = server.Url(QStringLiteral("/set"));
    const QString read = server.Url(QStringLiteral("/read"));
    const int before = ContextCount();
    // The shared round comes first and leaves its cookie in the default context, so the private
    // reader's empty answer also shows that nothing leaks from there.
    for (const bool privateContext : { false, true }) {
        SCOPED_TRACE(privateContext ? "private" : "shared");
        auto setter = CreatePages({ set }, privateContext);
        ASSERT_TRUE(PumpUntil([&] { return !setter[0]->MainLoadEnds().empty(); }));
        // Without this check, a cookie that was never stored would let the private reader pass for
        // the wrong reason.
        ASSERT_EQ(setter[0]->Evaluate(QStringLiteral("document.cookie")), R"("taste=oat")");
        auto reader = CreatePages({ read }, privateContext);
        ASSERT_TRUE(PumpUntil([&] { return !reader[0]->MainLoadEnds().empty(); }));
        // Shared, the second page sees the first one's cookie: the case the contexts prevent.
        EXPECT_EQ(reader[0]->Evaluate(QStringLiteral("document.cookie")),
            privateContext ? R"("")" : R"("taste=oat")");
        // Both pages are open here: two more contexts than before in the private round, none in
        // the shared one.
        EXPECT_EQ(ContextCount(), before + (privateContext ? 2 : 0));

        setter[0]->Chromium->CloseBrowser(true);
        ASSERT_TRUE(PumpUntil([&] { return setter[0]->BeforeClose > 0; }));
        // Asked once, without polling: the context must already be gone when the close is
        // reported. Only the reader's is left.
        EXPECT_EQ(ContextCount(), before + (privateContext ? 1 : 0)) << "gone by OnBeforeClose";
        reader[0].reset(); // a page destroyed unclosed takes its context along too
        // Destroying a page reports nothing to wait for, so the count is polled until it is back
        // at its start.
        EXPECT_TRUE(PumpUntil([&] { return ContextCount() == before; }, 5000));
    }
}

// The viewport in place before the first load: what a script in the head
// sees, and which srcset candidate the first layout picks.
struct ViewportCase {
    const char* name;
    int width;
    int height;
    const char* firstLayout; // innerWidth x innerHeight seen in the head
    const char* candidate; // the srcset candidate chosen as the body is parsed
};

// gtest finds this through the argument's type and prints the name where it would otherwise dump
// the row's bytes.
inline void PrintTo(const ViewportCase& row, std::ostream* os)
{
    *os << row.name;
}

class RealBrowserViewport : public EngineFixture,
                            public ::testing::WithParamInterface<ViewportCase> { };

// The page notes its sizes at three moments: in the head, when the image picks its source, and
// once the body has a height. A viewport put right only after the load would leave wrong values in
// the first two.
TEST_P(RealBrowserViewport, TheFirstLayoutIsAtTheSizeAskedFor)
{
    const ViewportCase& c = GetParam();
    TinyHttpServer server;
    // Taller than any viewport, so that a scrollbar would take its width.
    server.Bodies[QStringLiteral("/sized")]
        = "<!DOCTYPE html><html><head><script>"
          "window.seen={first:innerWidth+'x'+innerHeight,"
          "wide:matchMedia('(min-width: 1000px)').matches};"
          "</script></head><body style='margin:0;height:5000px'>"
          "<img id=i sizes='100vw' srcset='/w375.png 375w, /w1440.png 1440w, /w2560.png 2560w'>"
          "<script>const i=document.getElementById('i');"
          "i.onload=i.onerror=()=>{seen.candidate=i.currentSrc.split('/').pop()};"
          "seen.client=document.documentElement.clientWidth</script></body></html>";
    ASSERT_TRUE(StartEngine(false));
    RecordedPage page;
    // Must come before Create, which starts the load.
    page.Chromium->SetInitialViewport(c.width, c.height, true);
    ASSERT_TRUE(page.Create(server.Url(QStringLiteral("/sized"))));
    ASSERT_TRUE(PumpUntil([&] { return !page.MainLoadEnds().empty(); }));
    // What the head saw, whether a wide media query held there, the
    // candidate the image took, and the width left beside the scrollbar.
    const std::string seen = std::string(c.firstLayout) + (c.width >= 1000 ? " wide " : " narrow ")
        + c.candidate + ' ' + std::to_string(c.width);
    EXPECT_EQ(page.Evaluate(QStringLiteral(
                  "[seen.first,seen.wide?'wide':'narrow',seen.candidate,seen.client].join(' ')")),
        '"' + seen + '"');
    // Asked anew after the load, to see that the size also stayed.
    EXPECT_EQ(page.Evaluate(QStringLiteral("innerWidth+'x'+innerHeight")),
        '"' + std::string(c.firstLayout) + '"');
}

// The rows lie on both sides of the page's 1000px media query: 375 is narrow, 1440 and 2560 are
// wide.
INSTANTIATE_TEST_SUITE_P(Table, RealBrowserViewport,
    ::testing::Values(ViewportCase { "Phone375", 375, 812, "375x812", "w375.png" },
        ViewportCase { "Desktop1440", 1440, 900, "1440x900", "w1440.png" },
        ViewportCase { "Wide2560", 2560, 1440, "2560x1440", "w2560.png" }),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(EngineFixture, AHungPageClosesAloneAndTheOthersGoOn)
{
    TinyHttpServer server;
    // The endless loop starts 50 ms late, so that the page can finish loading first; started at
    // once, it would hold back the load this test waits for.
    server.Bodies[QStringLiteral("/hang")]
        = "<html><body><script>setTimeout(()=>{for(;;){}},50)</script></body></html>";
    ASSERT_TRUE(StartEngine(false, QString(), true));
    const int before = ContextCount();
    auto pages = CreatePages(
        { server.Url(QStringLiteral("/hang")), server.Url(QStringLiteral("/ok")) }, true);
    ASSERT_TRUE(PumpUntil(
        [&] { return !pages[0]->MainLoadEnds().empty() && !pages[1]->MainLoadEnds().empty(); }));
    // Well past the 50 ms, so the loop is running when the next line asks.
    PumpFor(200);
    // An empty string means that no answer came within the 1000 ms; a live page would say 1.
    EXPECT_EQ(pages[0]->Evaluate(QStringLiteral("1"), 1000), "") << "the page was meant to hang";

    QElapsedTimer clock;
    clock.start();
    pages[0]->Chromium->CloseBrowser(true);
    // The hung renderer can't answer anything, so the close has to succeed without its help.
    ASSERT_TRUE(PumpUntil([&] { return pages[0]->BeforeClose > 0; }, 10000));
    std::printf(
        "[ measure  ] a hung page closed in %lld ms\n", static_cast<long long>(clock.elapsed()));
    // Two private contexts were added at the start, and the hung page's is gone.
    EXPECT_EQ(ContextCount(), before + 1);
    EXPECT_EQ(pages[1]->Evaluate(QStringLiteral("6*7")), "42");
    EXPECT_TRUE(pages[1]->Terminations.empty());
    pages[1]->Chromium->LoadURL(server.Url(QStringLiteral("/next")));
    ASSERT_TRUE(PumpUntil([&] { return pages[1]->MainLoadEnds().size() == 2; }));
}

// Kills the browser under two loaded pages and a third that is just being asked for. Each must
// report the end exactly once and still close in the usual way, and a restarted browser must
// accept one of the same components again.
TEST_F(EngineFixture, TheBrowsersEndReachesEveryPage)
{
    TinyHttpServer server;
    ASSERT_TRUE(StartEngine(false, QString(), true));
    auto pages
        = CreatePages({ server.Url(QStringLiteral("/a")), server.Url(QStringLiteral("/b")) }, true);
    ASSERT_TRUE(PumpUntil(
        [&] { return !pages[0]->MainLoadEnds().empty() && !pages[1]->MainLoadEnds().empty(); }));
    auto late = std::make_unique<RecordedPage>(); // asked for as the browser goes
    // SIGKILL can't be caught, so the browser gets no chance to tell its pages anything.
    for (const ProcessId& p : Descendants(GlobalCEFApp->BrowserPid()))
        ::kill(p.Pid, SIGKILL);
    late->Chromium->SetPrivateContext(true);
    // No events are pumped between the kill and this call. The request is still accepted, and its
    // failure has to show up as a termination like the others'.
    ASSERT_TRUE(late->Chromium->CreateBrowser(nullptr));
    ASSERT_TRUE(PumpUntil([&] {
        return !pages[0]->Terminations.empty() && !pages[1]->Terminations.empty()
            && !late->Terminations.empty();
    }));
    EXPECT_FALSE(GlobalCEFApp->BrowserRunning());
    for (RecordedPage* p : { pages[0].get(), pages[1].get(), late.get() }) {
        ASSERT_EQ(p->Terminations.size(), 1u);
        // 1 is the status for a killed browser, as against 2 for a crashed page.
        EXPECT_EQ(p->Terminations[0].Status, 1);
        EXPECT_EQ(p->Terminations[0].Text, QStringLiteral("browser process ended"));
        EXPECT_FALSE(p->Chromium->Initialized());
        // Nothing is left to close, yet each page still owes its one OnBeforeClose, which is
        // waited for below.
        p->Chromium->CloseBrowser(true);
    }
    ASSERT_TRUE(PumpUntil([&] {
        return pages[0]->BeforeClose == 1 && pages[1]->BeforeClose == 1 && late->BeforeClose == 1;
    }));

    // The browser started again takes new pages, each in a new context.
    ASSERT_TRUE(GlobalCEFApp->RestartBrowser());
    // The component is used again with its private setting from CreatePages, so it asks for a new
    // context.
    ASSERT_TRUE(pages[0]->Create(server.Url(QStringLiteral("/again"))));
    // Its records are not cleared by the restart: /a was the first load end, /again is the second.
    ASSERT_TRUE(PumpUntil([&] { return pages[0]->MainLoadEnds().size() == 2; }));
    // Exactly 1 and not a difference: the old contexts ended with the old process, and the other
    // two pages were not made again.
    EXPECT_EQ(ContextCount(), 1);
}

// Two browsers in one process: each one's pages hear only their own
// browser, and one browser's end leaves the other running.
TEST_F(EngineFixture, TwoBrowsersSideBySide)
{
    TinyHttpServer server;
    ASSERT_TRUE(StartEngine(false, QString(), true));
    // Declared before the page that uses it, so that it is destroyed after that page.
    TCefApplication second;
    second.SingleProcess = false;
    // Needs a directory of its own, as Chromium lets only one running browser use a user data
    // directory.
    second.RootCache = FDir.filePath(QStringLiteral("second_userdata"));
    second.LogFile = FDir.filePath(QStringLiteral("second.log"));
    second.EnableGPU = false;
    for (const char* s : { "disable-gpu", "disable-gpu-compositing", "disable-dev-shm-usage" })
        second.AddCustomCommandLine(QString::fromLatin1(s));
    ASSERT_TRUE(second.StartMainProcess()) << second.LastErrorMessage().toStdString();
    RecordedPage first;
    // This page takes its transport from the second browser through the function.
    RecordedPage other([&second] { return second.Transport(); });
    ASSERT_TRUE(first.Create(server.Url(QStringLiteral("/first"))));
    ASSERT_TRUE(other.Create(server.Url(QStringLiteral("/other"))));
    ASSERT_TRUE(
        PumpUntil([&] { return !first.MainLoadEnds().empty() && !other.MainLoadEnds().empty(); }));
    // Exactly one load end each: an event heard across the two browsers would make it two.
    EXPECT_EQ(first.MainLoadEnds().size(), 1u);
    EXPECT_EQ(other.MainLoadEnds().size(), 1u);

    for (const ProcessId& p : Descendants(second.BrowserPid()))
        ::kill(p.Pid, SIGKILL);
    ASSERT_TRUE(PumpUntil([&] { return !other.Terminations.empty(); }));
    // Gives a termination that wrongly reaches the first page time to arrive.
    PumpFor(200);
    EXPECT_TRUE(first.Terminations.empty());
    EXPECT_TRUE(GlobalCEFApp->BrowserRunning());
    first.Chromium->LoadURL(server.Url(QStringLiteral("/still")));
    ASSERT_TRUE(PumpUntil([&] { return first.MainLoadEnds().size() == 2; }));
    // The second engine is shut down after its browser was already killed, and this must not touch
    // the global one either.
    second.Shutdown();
    EXPECT_TRUE(GlobalCEFApp->BrowserRunning());
}

} // namespace
