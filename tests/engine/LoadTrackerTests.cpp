// The page's load bookkeeping from scripted protocol sequences: which loads
// end, which fail, which crashes the window hears of, and how often.
#include "LoadTracker.h"

#include <gtest/gtest.h>
#include <ostream>

#include <functional>
#include <string>
#include <vector>

namespace {

// Send: our Page.navigate goes out; Navigate: the reply of the oldest one
// without a reply yet (sent first when none is on its way); Stop: our
// Page.stopLoading goes out.
enum class From { Page, Browser, Send, Navigate, Reload, Stop, BrowserEnded, Later };

// One scripted input to the tracker. The from field decides how the rest is read: Page and Browser
// pass method and json on as an event, Navigate passes them as address and reply, and the other
// kinds use neither.
struct Step {
    From from;
    // It has no default, so rows whose kind ignores it still write "" here.
    const char* method; // the event's; the URL for a navigate reply
    // The default lets a step without params, such as Page.loadEventFired, go through the same
    // parse as the others, because the loop parses this text before it looks at the kind of step.
    const char* json = "{}"; // the event's params; the whole reply for a navigate reply
};

// A row is a complete story: it starts from a new tracker, plays the steps in order and states
// everything that may be heard. An empty heard list is a real expectation, namely that the tracker
// stays silent.
struct TrackerCase {
    // This also becomes the test's name without any cleaning, so it has to be unique in the table
    // and made of characters that GoogleTest accepts in a name: letters and digits, with no spaces
    // or punctuation.
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> heard; // what the window hears, in order
};

// A row prints as its name where a test fails.
inline void PrintTo(const TrackerCase& row, std::ostream* os)
{
    *os << row.name;
}

// The page's target is T1; its main frame has the same id.
const char* kMain = R"({"frame":{"id":"T1","loaderId":"L1","url":"http://a/"}})";
// The requestId equals the loaderId of the navigation, L1. That shared id lets a network event and
// a navigate reply be recognized as news of the same load, so change it here only together with
// the replies and events below.
const char* kDocRequest
    = R"({"requestId":"L1","frameId":"T1","type":"Document","request":{"url":"http://a/"}})";
// A whole reply with its "result" wrapper, unlike the event texts, which hold bare params. It
// carries no number: the -102 that rows expect has to come from the error's name.
const char* kRefused = R"({"result":{"frameId":"T1","loaderId":"L1",)"
                       R"("errorText":"net::ERR_CONNECTION_REFUSED"}})";
// The same failure as in the reply above, told by the network under the same id. Rows feed the two
// in either order and expect a single error, so neither source may be relied on to come first.
const char* kRefusedEvent = R"({"requestId":"L1","errorText":"net::ERR_CONNECTION_REFUSED"})";
const char* kErrorPage = R"({"frame":{"id":"T1","loaderId":"L2",)"
                         R"("url":"chrome-error://chromewebdata/","unreachableUrl":"http://a/"}})";
// The word in status selects the number that is heard: "crashed" gives 2, while the row with
// "killed" gives 1. The errorCode passes through unchanged, so this text is heard as "crash 2 139
// render process crashed".
const char* kCrashed = R"({"targetId":"T1","status":"crashed","errorCode":139})";
// The same abort can mean different things. After a plain send it is an error with code -3, but
// after a stop or a newer send of ours it is expected and stays silent. The download row writes
// its own reply with isDownload true, which adds an explanation to the text.
const char* kAbortedReply = R"({"result":{"frameId":"T1","loaderId":"L1",)"
                            R"("errorText":"net::ERR_ABORTED","isDownload":false}})";
// Rows put this before or after the aborted reply. On its own it does not settle a navigate of
// ours, since the reply still has to tell whether it was a download; after a reload it is what
// reports the failure.
const char* kAbortedEvent = R"({"requestId":"L1","errorText":"net::ERR_ABORTED","canceled":true})";
// The page (committed as L1) asks for a navigation of its own, which starts as R2.
const char* kPageAsks = R"({"frameId":"T1","reason":"scriptInitiated","url":"http://a/next",)"
                        R"("disposition":"currentTab"})";
// The id differs from the L1 of the committed page, so a failure of R2 is about the page's next
// document and not about the one on show. Whether it is heard then depends on the error: an abort
// is not, a refused connection is.
const char* kPageRequest
    = R"({"requestId":"R2","frameId":"T1","type":"Document","request":{"url":"http://a/next"}})";

// The fixture holds no state. Tracker, queues and record are locals of the test body, so no row
// can influence another.
class LoadTracking : public ::testing::TestWithParam<TrackerCase> { };

// Wires the tracker's callbacks to a list of strings, feeds it the row's steps one by one and
// compares the list at the end. No browser, event loop or clock takes part, so a row gives the
// same result on each run.
TEST_P(LoadTracking, RaisesWhatTheWindowShouldHear)
{
    const TrackerCase& c = GetParam();
    // This list and the one below are captured by reference in the tracker's callbacks. They are
    // declared before the tracker so that they outlive it.
    std::vector<std::string> heard;
    std::vector<std::function<void()>> later;
    TLoadTracker tracker;
    tracker.OnLoadEnd = [&](const TCefFrame& f, int status) {
        heard.push_back(std::string("end ") + (f.IsMain ? "main " : "sub ") + std::to_string(status)
            + ' ' + f.Url.toStdString());
    };
    // Code and text are both recorded, so a row checks the number derived from the error's name as
    // well as any words added to the text, as for a download.
    tracker.OnLoadError
        = [&](const TCefFrame& f, int code, const QString& text, const QString& url) {
              heard.push_back(std::string("error ") + (f.IsMain ? "main " : "sub ")
                  + std::to_string(code) + ' ' + text.toStdString() + ' ' + url.toStdString());
          };
    // The first number is the kind of termination and the second the exit code. A page event with
    // no word from the browser gives "crash 2 0 render process crashed", and the browser's own end
    // gives "crash 1 0 browser process ended".
    tracker.OnCrash = [&](int status, int code, const QString& text) {
        heard.push_back("crash " + std::to_string(status) + ' ' + std::to_string(code) + ' '
            + text.toStdString());
    };
    // Postponed work is kept here instead of being run, so the row decides when time passes.
    // Running it at once would report a crash from the page's event before the browser's event
    // could supply the code. Work still waiting when a row ends is never run.
    tracker.Later = [&](std::function<void()> step) { later.push_back(std::move(step)); };
    // Tells the tracker which target is its own. Frame T1 then counts as the main frame, and a
    // crash of T2 is ignored.
    tracker.Reset("T1");
    // Used as a queue, oldest first, so that a row can have several navigates on their way at
    // once.
    std::vector<int> sent; // serials of navigates without a reply yet

    for (const Step& s : c.steps) {
        // Parsed afresh for each step, whatever its kind; the text "{}" gives the kinds without
        // data something valid to parse.
        const TCefValue json = TCefValue::Parse(s.json);
        switch (s.from) {
        case From::Page:
            tracker.OnPageEvent(s.method, json);
            break;
        case From::Browser:
            tracker.OnBrowserEvent(s.method, json);
            break;
        // Sending apart from the reply lets a row place events in between, such as a request that
        // fails before its navigate is answered.
        case From::Send:
            sent.push_back(tracker.OnNavigateSent());
            break;
        case From::Navigate:
            // Rows that don't care about the time between sending and reply can leave Send out:
            // the serial is then made here, just before its reply is delivered.
            if (sent.empty())
                sent.push_back(tracker.OnNavigateSent());
            // The oldest serial is answered first. In OurLoadSupersededByOurNextIsNone two sends
            // are waiting, so the aborted reply goes to the first, already superseded by the
            // second, and is not heard; the reply with L2 then goes to the second.
            tracker.OnNavigateReply(sent.front(), QString::fromUtf8(s.method), json);
            sent.erase(sent.begin());
            break;
        // Nothing is queued, because a reload gets no serial and no step here answers it.
        case From::Reload:
            tracker.OnReloadSent();
            break;
        // Placed before the abort it causes. The tracker has to know of the request first, or the
        // abort would look like a failure; the excuse must not extend to the next navigate, whose
        // abort is heard.
        case From::Stop:
            tracker.OnStopSent();
            break;
        case From::BrowserEnded:
            tracker.OnBrowserEnded();
            break;
        case From::Later:
            // The list is emptied before its steps run. A step that postpones more work adds it to
            // the new list, where it waits for the next Later, instead of growing the list being
            // walked, which would invalidate the loop's iterators.
            for (auto& step : std::exchange(later, {}))
                step();
            break;
        }
    }
    // Compares the whole list, so a missing, repeated, extra or misplaced report fails the row.
    // This is what proves "reported once" where several sources tell of the same end.
    EXPECT_EQ(heard, c.heard);
}

INSTANTIATE_TEST_SUITE_P(Table, LoadTracking,
    ::testing::Values(
        TrackerCase { "MainFrameLoadWithItsDocumentsStatus",
            { { From::Page, "Page.frameNavigated", kMain },
                { From::Page, "Network.responseReceived",
                    R"({"type":"Document","loaderId":"L1","response":{"status":404}})" },
                { From::Page, "Network.responseReceived", // an image's status is not the page's
                    R"({"type":"Image","loaderId":"L1","response":{"status":500}})" },
                { From::Page, "Page.loadEventFired" } },
            { "end main 404 http://a/" } },
        TrackerCase {
            "NothingBeforeTheFirstCommit", { { From::Page, "Page.loadEventFired" } }, {} },
        TrackerCase { "FragmentBelongsToTheUrlAndNoResponseIsStatusZero",
            { { From::Page, "Page.frameNavigated",
                  R"({"frame":{"id":"T1","loaderId":"L1","url":"http://a/","urlFragment":"#x"}})" },
                { From::Page, "Page.loadEventFired" } },
            { "end main 0 http://a/#x" } },
        TrackerCase { "SubFrameStopsLoadingAsASubFrame",
            { { From::Page, "Page.frameNavigated", kMain },
                { From::Page, "Page.frameNavigated",
                    R"({"frame":{"id":"C","parentId":"T1","loaderId":"L2","url":"http://a/in"}})" },
                { From::Page, "Network.responseReceived",
                    R"({"type":"Document","loaderId":"L2","response":{"status":200}})" },
                { From::Page, "Page.frameStoppedLoading", R"({"frameId":"C"})" },
                { From::Page, "Page.frameStoppedLoading", R"({"frameId":"T1"})" },
                { From::Page, "Page.frameDetached", R"({"frameId":"C"})" },
                { From::Page, "Page.frameStoppedLoading", R"({"frameId":"C"})" } },
            { "end sub 200 http://a/in" } },
        TrackerCase { "ErrorPageIsTheFailuresAftermathNotALoadEnd",
            { { From::Navigate, "http://a/", kRefused },
                { From::Page, "Page.frameNavigated", kErrorPage },
                { From::Page, "Page.loadEventFired" } },
            { "error main -102 net::ERR_CONNECTION_REFUSED http://a/" } },
        TrackerCase { "FailureToldByReplyAndNetworkIsReportedOnce",
            { { From::Page, "Network.requestWillBeSent", kDocRequest },
                { From::Navigate, "http://a/", kRefused },
                { From::Page, "Network.loadingFailed", kRefusedEvent } },
            { "error main -102 net::ERR_CONNECTION_REFUSED http://a/" } },
        TrackerCase { "FailureToldByNetworkFirstIsReportedOnce",
            { { From::Page, "Network.requestWillBeSent", kDocRequest },
                { From::Page, "Network.loadingFailed", kRefusedEvent },
                { From::Navigate, "http://a/", kRefused } },
            { "error main -102 net::ERR_CONNECTION_REFUSED http://a/" } },
        TrackerCase { "FailedImageOrFinishedDocumentIsNoLoadError",
            { { From::Page, "Network.requestWillBeSent",
                  R"({"requestId":"R9","frameId":"T1","type":"Image","request":{"url":"http://a/i"}})" },
                { From::Page, "Network.loadingFailed", R"({"requestId":"R9","errorText":"x"})" },
                { From::Page, "Network.requestWillBeSent", kDocRequest },
                { From::Page, "Network.loadingFinished", R"({"requestId":"L1"})" },
                { From::Page, "Network.loadingFailed", kRefusedEvent } },
            {} },
        TrackerCase { "SubFrameDocumentFailureIsNotTheMainFrames",
            { { From::Page, "Page.frameNavigated", kMain },
                { From::Page, "Network.requestWillBeSent",
                    R"({"requestId":"R2","frameId":"C","type":"Document","request":{"url":"http://a/bad"}})" },
                { From::Page, "Network.loadingFailed",
                    R"({"requestId":"R2","errorText":"net::ERR_ABORTED"})" } },
            { "error sub -3 net::ERR_ABORTED http://a/bad" } },
        TrackerCase { "RefusedNavigateIsAnInvalidUrl",
            { { From::Navigate, "nota url", R"({"error":{"code":-32000,"message":"bad"}})" } },
            { "error main -300 net::ERR_INVALID_URL nota url" } },
        TrackerCase { "FailuresOfTwoLoadsAreTwoReports",
            { { From::Navigate, "http://a/", kRefused },
                { From::Navigate, "http://b/",
                    R"({"result":{"loaderId":"L7","errorText":"net::ERR_NAME_NOT_RESOLVED"}})" } },
            { "error main -102 net::ERR_CONNECTION_REFUSED http://a/",
                "error main -105 net::ERR_NAME_NOT_RESOLVED http://b/" } },
        // A load of ours that ends without a document is a failure, told
        // once, by the reply, which knows a download.
        TrackerCase { "OurLoadAbortedIsALoadErrorAtOnce",
            { { From::Send, "" }, { From::Page, "Network.requestWillBeSent", kDocRequest },
                { From::Page, "Network.loadingFailed", kAbortedEvent },
                { From::Navigate, "http://a/", kAbortedReply } },
            { "error main -3 net::ERR_ABORTED http://a/" } },
        TrackerCase { "OurLoadThatIsADownloadSaysSo",
            { { From::Send, "" }, { From::Page, "Network.requestWillBeSent", kDocRequest },
                { From::Page, "Network.loadingFailed", kAbortedEvent },
                { From::Navigate, "http://a/",
                    R"({"result":{"loaderId":"L1","errorText":"net::ERR_ABORTED","isDownload":true}})" } },
            { "error main -3 net::ERR_ABORTED (the address is a download, which is refused) "
              "http://a/" } },
        TrackerCase { "OurAbortedJavascriptAddressIsALoadError",
            { { From::Navigate, "javascript:1",
                R"({"result":{"errorText":"net::ERR_ABORTED"}})" } },
            { "error main -3 net::ERR_ABORTED javascript:1" } },
        TrackerCase { "OurLoadSupersededByOurNextIsNone",
            { { From::Send, "" }, { From::Page, "Network.requestWillBeSent", kDocRequest },
                { From::Send, "" }, { From::Navigate, "http://a/", kAbortedReply },
                { From::Page, "Network.loadingFailed", kAbortedEvent },
                { From::Navigate, "http://b/", R"({"result":{"loaderId":"L2"}})" },
                { From::Page, "Page.frameNavigated",
                    R"({"frame":{"id":"T1","loaderId":"L2","url":"http://b/"}})" },
                { From::Page, "Page.loadEventFired" } },
            { "end main 0 http://b/" } },
        TrackerCase { "OurLoadStoppedAsAskedIsNoneButTheNextFailureIs",
            { { From::Send, "" }, { From::Page, "Network.requestWillBeSent", kDocRequest },
                { From::Stop, "" }, { From::Page, "Network.loadingFailed", kAbortedEvent },
                { From::Navigate, "http://a/", kAbortedReply },
                { From::Navigate, "http://b/",
                    R"({"result":{"loaderId":"L3","errorText":"net::ERR_ABORTED"}})" } },
            { "error main -3 net::ERR_ABORTED http://b/" } },
        // A reload has no reply that tells of a failure: its network event does.
        TrackerCase { "OurReloadAbortedIsALoadError",
            { { From::Page, "Page.frameNavigated", kMain }, { From::Reload, "" },
                { From::Page, "Network.requestWillBeSent", kDocRequest },
                { From::Page, "Network.loadingFailed", kAbortedEvent } },
            { "error main -3 net::ERR_ABORTED http://a/" } },
        // The page's own navigation that ends without a document (a
        // download, a 204, mailto:) leaves the page as it was; one that
        // the page supersedes itself too. One that fails with an error page
        // replaced the page.
        TrackerCase { "ThePagesOwnAbortedNavigationIsNone",
            { { From::Page, "Page.frameNavigated", kMain },
                { From::Page, "Page.frameRequestedNavigation", kPageAsks },
                { From::Page, "Network.requestWillBeSent", kPageRequest },
                { From::Page, "Network.loadingFailed",
                    R"({"requestId":"R2","errorText":"net::ERR_ABORTED","canceled":true})" } },
            {} },
        TrackerCase { "ThePagesNavigationSupersededByItsNextIsNone",
            { { From::Page, "Page.frameNavigated", kMain },
                { From::Page, "Page.frameRequestedNavigation", kPageAsks },
                { From::Page, "Network.requestWillBeSent", kPageRequest },
                { From::Page, "Page.frameRequestedNavigation", kPageAsks },
                { From::Page, "Network.loadingFailed",
                    R"({"requestId":"R2","errorText":"net::ERR_ABORTED","canceled":true})" } },
            {} },
        TrackerCase { "ThePagesOwnNavigationToAnErrorPageIsALoadError",
            { { From::Page, "Page.frameNavigated", kMain },
                { From::Page, "Page.frameRequestedNavigation", kPageAsks },
                { From::Page, "Network.requestWillBeSent", kPageRequest },
                { From::Page, "Network.loadingFailed",
                    R"({"requestId":"R2","errorText":"net::ERR_CONNECTION_REFUSED"})" } },
            { "error main -102 net::ERR_CONNECTION_REFUSED http://a/next" } },
        // A page that opens a new window does not replace its own document.
        TrackerCase { "ANewWindowSupersedesNothing",
            { { From::Send, "" }, { From::Page, "Network.requestWillBeSent", kDocRequest },
                { From::Page, "Page.frameRequestedNavigation",
                    R"({"frameId":"T1","url":"http://x/","disposition":"newWindow"})" },
                { From::Navigate, "http://a/", kAbortedReply } },
            { "error main -3 net::ERR_ABORTED http://a/" } },
        TrackerCase { "CrashOfAnotherTargetIsNotOurs",
            { { From::Browser, "Target.targetCrashed",
                R"({"targetId":"T2","status":"crashed","errorCode":1})" } },
            {} },
        TrackerCase { "BrowsersWordsBecomeTerminationStatuses",
            { { From::Browser, "Target.targetCrashed",
                R"({"targetId":"T1","status":"killed","errorCode":9})" } },
            { "crash 1 9 render process killed" } },
        // The page's own event comes first but waits: the browser's, right
        // behind it, tells how the renderer ended. The pipe closing after it
        // is the same end.
        TrackerCase { "CrashFromPageBrowserAndPipeIsReportedOnce",
            { { From::Page, "Inspector.targetCrashed" },
                { From::Browser, "Target.targetCrashed", kCrashed }, { From::Later, "" },
                { From::BrowserEnded, "" } },
            { "crash 2 139 render process crashed" } },
        TrackerCase { "PageEventAloneStandsInForTheBrowsers",
            { { From::Page, "Inspector.targetCrashed" }, { From::Later, "" } },
            { "crash 2 0 render process crashed" } },
        TrackerCase { "BrowserEndingIsACrashOfItsOwn", { { From::BrowserEnded, "" } },
            { "crash 1 0 browser process ended" } },
        TrackerCase { "ACommittedDocumentMeansALiveRendererThatCanCrashAgain",
            { { From::Browser, "Target.targetCrashed", kCrashed },
                { From::Page, "Page.frameNavigated", kMain },
                { From::Browser, "Target.targetCrashed", kCrashed } },
            { "crash 2 139 render process crashed", "crash 2 139 render process crashed" } }),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
