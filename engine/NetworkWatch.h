// The page's requests in flight, from the Network domain's events, for the
// capture's wait for a quiet page. Streams that never end by design (a
// WebSocket, an event stream) are not counted, and the caller leaves out
// requests open longer than it cares to wait for (a long poll, a hang).
#pragma once

#include "CefValue.h"

#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

class TNetworkWatch {
public:
    using TClock = std::function<int64_t()>; // milliseconds, monotonic

    explicit TNetworkWatch(TClock clock = {});

    // One event of the page's session; other methods are ignored.
    void OnPageEvent(std::string_view method, const TCefValue& params);
    // A new page: nothing of the old one is in flight any more.
    void Reset();
    // The URLs of requests in flight that began at most maxAgeMs ago, oldest first.
    QStringList InFlight(int maxAgeMs) const;

private:
    struct TRequest {
        QString Url;
        int64_t Since = 0;
    };
    TClock FClock;
    std::map<std::string, TRequest> FRequests; // request id -> request
};
