// The DevTools pipe to the browser: NUL-terminated JSON messages in both
// directions. A reader thread reads and parses; every message is then handed
// to the thread that owns the connection (the window's), in arrival order.
#pragma once

#include "DevToolsTransport.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class TDevToolsConnection : public TDevToolsTransport {
    Q_OBJECT
public:
    // The largest capture asked for is an 8000 x 8000 viewport (a full page
    // goes in slabs and single shots of at most 10M px): 64M px, at most 4
    // bytes each in a PNG that did not compress at all, 4/3 of that as base64,
    // 342 MB. A message past this cap is no reply of ours: the browser (or
    // what poses as it) is cut off instead of filling memory.
    static constexpr size_t MaxMessageBytes = size_t(512) << 20;

    // Takes both descriptors (our ends of the browser's fd 3 and fd 4).
    TDevToolsConnection(int writeFd, int readFd, QObject* parent = nullptr,
        size_t maxMessageBytes = MaxMessageBytes);
    ~TDevToolsConnection() override;

    int64_t Send(std::string_view method, std::string_view paramsJson,
        std::string_view sessionId = {}, TReplyHandler onReply = {}) override;

    // Sends and blocks this thread until the reply is in, dispatching what
    // arrives before it in order. An invalid value on timeout or close.
    TCefValue SendAndWait(std::string_view method, std::string_view paramsJson,
        std::string_view sessionId, int timeoutMs);

    int AddListener(TListener listener) override;
    void RemoveListener(int token) override;
    // The pipe has closed (EOF or error), as far as dispatching has got.
    bool IsClosed() const override { return FClosedDispatched; }
    // A write has failed: the browser no longer reads, whatever is still queued.
    bool WriteBroken() const { return FWriteBroken; }
    // Dispatches whatever has arrived. Normally the event loop does this.
    void DispatchPending();
    // Waits up to timeoutMs for something to arrive; true when it has.
    bool WaitForMessage(int timeoutMs);

    // Reader-thread cost of the largest message so far (for measurements).
    struct TParseStats {
        size_t Messages = 0;
        size_t LargestBytes = 0;
        double LargestParseMs = 0;
    };
    TParseStats ParseStats() const;

    // Chunk size of the reader's reads.
    static constexpr size_t ReadChunk = 1 << 20;

private:
    void ReaderLoop();
    void Enqueue(TDevToolsMessage message);
    void Dispatch(const TDevToolsMessage& message);
    bool PopOne(TDevToolsMessage& out);

    int FWriteFd = -1;
    int FReadFd = -1;
    int FWakeFd = -1; // tells the reader to stop
    size_t FMaxMessageBytes = MaxMessageBytes;
    std::thread FReader;

    mutable std::mutex FMutex;
    std::condition_variable FArrived;
    std::deque<TDevToolsMessage> FQueue;
    bool FDrainPosted = false;
    TParseStats FStats;

    // Owning thread only.
    int64_t FNextWireId = 0;
    bool FWriteBroken = false;
    bool FClosedDispatched = false;
    bool FDispatching = false;
    std::map<int64_t, TReplyHandler> FPending;
    std::vector<std::pair<int, TListener>> FListeners;
    int FNextToken = 0;
};
