/*
 * Keeps a table of open requests keyed by request id: a start event adds an entry stamped by the
 * clock, an end event removes it. InFlight only reads the table, so a request too old for one
 * caller stays for another with a larger limit.
 */
#include "NetworkWatch.h"

#include <QElapsedTimer>
#include <algorithm>
#include <vector>

namespace {

// A page that opens requests without end must not grow the table without end.
constexpr size_t MostRequests = 2000;

int64_t SteadyMs()
{
    // Counts from the first call; only differences between readings matter.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

} // namespace

TNetworkWatch::TNetworkWatch(TClock clock)
    : FClock(clock ? std::move(clock) : TClock(SteadyMs))
{
}

void TNetworkWatch::OnPageEvent(std::string_view method, const TCefValue& params)
{
    if (method == "Network.requestWillBeSent") {
        // A redirect comes again under the same id: the request stays open from its start.
        if (params.GetValue("type").GetStringView() == "EventSource")
            return;
        const std::string id(params.GetValue("requestId").GetStringView());
        const QString url = params.GetValue("request").GetValue("url").GetString();
        if (url.startsWith(QLatin1String("data:")))
            return; // answered from the address itself
        const auto it = FRequests.find(id);
        if (it != FRequests.end()) {
            it->second.Url = url;
            return;
        }
        if (FRequests.size() >= MostRequests) {
            // The oldest start makes room, being the likeliest to be past a caller's age limit
            // already.
            FRequests.erase(std::min_element(FRequests.begin(), FRequests.end(),
                [](const auto& a, const auto& b) { return a.second.Since < b.second.Since; }));
        }
        FRequests[id] = { url, FClock() };
    } else if (method == "Network.loadingFinished" || method == "Network.loadingFailed"
        || method == "Network.eventSourceMessageReceived") {
        // A message proves the request is a stream, even if its start was not typed as one.
        // Erasing an unknown id does nothing.
        FRequests.erase(std::string(params.GetValue("requestId").GetStringView()));
    }
}

void TNetworkWatch::Reset()
{
    FRequests.clear();
}

QStringList TNetworkWatch::InFlight(int maxAgeMs) const
{
    const int64_t now = FClock();
    std::vector<const TRequest*> open;
    for (const auto& [id, request] : FRequests) {
        // The limit is inclusive: with maxAgeMs 500, a request begun at 1000 counts at 1500 and
        // not at 1501.
        if (now - request.Since <= maxAgeMs)
            open.push_back(&request);
    }
    // The map is ordered by id, not by time; equal starts keep the id order.
    std::stable_sort(open.begin(), open.end(),
        [](const TRequest* a, const TRequest* b) { return a->Since < b->Since; });
    QStringList urls;
    for (const TRequest* request : open)
        urls << request->Url;
    return urls;
}
