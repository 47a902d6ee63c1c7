// The requests in flight the quiet-page wait asks about: from Network events
// on a clock the test moves, and through the page component over a scripted
// transport as the window sees them.
#include "DevToolsChromium.h"
#include "NetworkWatch.h"
#include "ScriptedTransport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace enginetest;

namespace {

// Feeds a request table with Network events as JSON text and checks which addresses it still
// reports as open. Most of the checking runs on a TNetworkWatch whose clock is a local variable,
// so a test places events and questions at exact milliseconds. A question takes a window: requests
// that started longer ago than that are left out, as are finished ones. The last test goes through
// TDevToolsChromium over a scripted transport instead, where the session an event belongs to
// matters as well.
std::string Sent(const char* id, const char* url, const char* type = "Image")
{
    return std::string(R"({"requestId":")") + id + R"(","type":")" + type
        + R"(","request":{"url":")" + url + R"("}})";
}

std::string Id(const char* id)
{
    return std::string(R"({"requestId":")") + id + R"("})";
}

struct Event {
    int atMs; // the clock when it comes
    const char* method;
    std::string json;
};

// Every row gets its own watch and clock. In the "oldest first" row b starts at 2500 and a at 2000
// although b's event is fed first, so the order follows the start time and not the arrival. The
// poll from 0 is 3500 ms old and falls outside the window. In the redirect row the age is 3100 - 0
// = 3100 ms; had the redirect renewed the start, it would be 200 ms and the new address would be
// listed.
TEST(NetworkWatch, RequestsInFlight)
{
    struct Row {
        const char* name;
        std::vector<Event> events;
        int askAtMs;
        QStringList inFlight; // within 3000 ms
    } rows[] = {
        { "one open", { { 0, "Network.requestWillBeSent", Sent("1", "http://a/1.png") } }, 100,
            { "http://a/1.png" } },
        { "finished and failed ones are gone",
            { { 0, "Network.requestWillBeSent", Sent("1", "http://a/1.png") },
                { 0, "Network.requestWillBeSent", Sent("2", "http://a/2.png") },
                { 0, "Network.requestWillBeSent", Sent("3", "http://a/3.png") },
                { 50, "Network.loadingFinished", Id("1") },
                { 60, "Network.loadingFailed", Id("3") } },
            100, { "http://a/2.png" } },
        { "oldest first, the old ones left out",
            { { 0, "Network.requestWillBeSent", Sent("poll", "http://a/poll", "Fetch") },
                { 2500, "Network.requestWillBeSent", Sent("b", "http://a/b.css", "Stylesheet") },
                { 2000, "Network.requestWillBeSent", Sent("a", "http://a/a.js", "Script") } },
            3500, { "http://a/a.js", "http://a/b.css" } },
        { "a redirect keeps its start and takes the new address",
            { { 0, "Network.requestWillBeSent", Sent("1", "http://a/old") },
                { 2900, "Network.requestWillBeSent", Sent("1", "http://a/new") } },
            3100, {} },
        { "an event stream never counts",
            { { 0, "Network.requestWillBeSent", Sent("es", "http://a/feed", "EventSource") },
                { 10, "Network.eventSourceMessageReceived", Id("es") } },
            20, {} },
        { "data addresses never count",
            { { 0, "Network.requestWillBeSent", Sent("d", "data:image/png;base64,AAAA") } }, 10,
            {} },
        { "other events change nothing",
            { { 0, "Network.requestWillBeSent", Sent("1", "http://a/1.png") },
                { 5, "Network.responseReceived", Id("1") },
                { 5, "Network.webSocketCreated", R"({"requestId":"ws","url":"ws://a/"})" } },
            10, { "http://a/1.png" } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int64_t now = 0;
        TNetworkWatch watch([&now] { return now; });
        for (const Event& e : row.events) {
            // The clock has to move before the event is handed over, since the watch reads the
            // time through the lambda and not from the event.
            now = e.atMs;
            watch.OnPageEvent(e.method, TCefValue::Parse(e.json));
        }
        now = row.askAtMs;
        EXPECT_EQ(watch.InFlight(3000), row.inFlight);
        // After a reset even a request that was inside the window a moment ago must be gone.
        watch.Reset();
        EXPECT_TRUE(watch.InFlight(3000).isEmpty());
    }
}

// A page that opens requests without end keeps at most a bounded table.
TEST(NetworkWatch, ThousandsOfOpenRequestsKeepTheNewest)
{
    int64_t now = 0;
    TNetworkWatch watch([&now] { return now; });
    for (int i = 0; i < 5000; ++i) {
        now = i;
        const std::string id = std::to_string(i);
        const std::string url = "http://a/" + id;
        watch.OnPageEvent(
            "Network.requestWillBeSent", TCefValue::Parse(Sent(id.c_str(), url.c_str())));
    }
    // The window is far wider than the 5000 ms the loop covers, so age leaves nothing out here.
    // What is missing was dropped by the limit of 2000: ids 0 to 2999 went, 3000 to 4999 stayed.
    const QStringList open = watch.InFlight(1'000'000);
    ASSERT_EQ(open.size(), 2000);
    EXPECT_EQ(open.front(), "http://a/3000");
    EXPECT_EQ(open.back(), "http://a/4999");
}

// The replies follow the order in which the component opens its page: create the target, attach to
// it, then enable the domains. The attach reply names S1, which makes S1 the session whose events
// count.
TEST(NetworkWatch, ThePageComponentCountsOnlyItsOwnSessionsRequests)
{
    ScriptedTransport transport;
    TDevToolsChromium chromium([&transport]() -> TDevToolsTransport* { return &transport; });
    ASSERT_TRUE(chromium.CreateBrowser(nullptr));
    ASSERT_TRUE(transport.Reply("Target.createTarget", R"({"targetId":"T1"})"));
    ASSERT_TRUE(transport.Reply("Target.attachToTarget", R"({"sessionId":"S1"})"));
    for (const char* domain :
        { "Page.enable", "Network.enable", "Inspector.enable", "Fetch.enable" })
        ASSERT_TRUE(transport.Reply(domain, "{}"));

    transport.Event("Network.requestWillBeSent", Sent("1", "http://a/mine.png"), "S1");
    // Same kind of event and still open, but from another session, so it must not appear in the
    // answer.
    transport.Event("Network.requestWillBeSent", Sent("2", "http://a/other.png"), "S2");
    transport.Event("Network.requestWillBeSent", Sent("3", "http://a/done.png"), "S1");
    transport.Event("Network.loadingFinished", Id("3"), "S1");
    EXPECT_EQ(chromium.RequestsInFlight(3000), QStringList { "http://a/mine.png" });
}

} // namespace
