#include "DevToolsConnection.h"

#include "EngineLog.h"
#include "Pipe.h"

#include <QByteArray>
#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// Screencast frames are decoded here, off the window's thread.
QImage DecodeFrame(const TCefValue& message)
{
    const std::string_view data = message.GetValue("params").GetValue("data").GetStringView();
    if (data.empty())
        return QImage();
    const QByteArray jpeg = QByteArray::fromBase64(
        QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size())));
    return QImage::fromData(jpeg, "JPEG");
}

} // namespace

TDevToolsConnection::TDevToolsConnection(
    int writeFd, int readFd, QObject* parent, size_t maxMessageBytes)
    : TDevToolsTransport(parent)
    , FWriteFd(writeFd)
    , FReadFd(readFd)
    , FMaxMessageBytes(maxMessageBytes)
{
    FWakeFd = platform::MakeWakeFd();
    FReader = std::thread([this] { ReaderLoop(); });
}

TDevToolsConnection::~TDevToolsConnection()
{
    platform::RaiseWakeFd(FWakeFd);
    if (FReader.joinable())
        FReader.join();
    for (int fd : { FWriteFd, FReadFd, FWakeFd })
        platform::CloseFd(fd);
}

// ---------------------------------------------------------------------------
// Reader thread

void TDevToolsConnection::ReaderLoop()
{
    // The buffer always keeps the parser's padding free behind the data, so
    // every message is parsed where it lies, without a copy.
    constexpr size_t pad = TCefValue::ParsePadding;
    std::vector<char> buf(4 * ReadChunk + pad);
    size_t begin = 0; // start of the first unfinished message
    size_t scanned = 0; // bytes before this hold no NUL
    size_t end = 0; // end of the data read
    bool oversized = false;

    while (!oversized) {
        if (buf.size() - pad - end < ReadChunk) {
            if (begin > 0) {
                std::memmove(buf.data(), buf.data() + begin, end - begin);
                scanned -= begin;
                end -= begin;
                begin = 0;
            }
            // Doubling stops at the cap: the buffer never holds more than one
            // read past it.
            const size_t least = end + ReadChunk + pad;
            if (buf.size() - pad - end < ReadChunk)
                buf.resize(std::max(
                    std::min(buf.size() * 2, FMaxMessageBytes + ReadChunk + pad + 1), least));
        }

        const platform::WaitResult ready = platform::WaitReadable(FReadFd, FWakeFd);
        if (ready == platform::WaitResult::Woken)
            return; // the connection is going away: nobody listens any more
        if (ready == platform::WaitResult::Failed)
            break;

        const long n = platform::ReadSome(FReadFd, buf.data() + end, buf.size() - pad - end);
        if (n < 0)
            continue;
        if (n == 0)
            break;
        end += static_cast<size_t>(n);

        while (scanned < end) {
            const void* nul = std::memchr(buf.data() + scanned, '\0', end - scanned);
            if (!nul) {
                scanned = end;
                break;
            }
            const size_t stop = static_cast<size_t>(static_cast<const char*>(nul) - buf.data());
            if (stop - begin > FMaxMessageBytes) {
                scanned = stop;
                oversized = true;
                break;
            }
            TDevToolsMessage message;
            message.Bytes = stop - begin;
            const auto t0 = std::chrono::steady_clock::now();
            message.Value = TCefValue::ParsePadded(buf.data() + begin, stop - begin);
            const double ms
                = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                      .count();
            if (message.Value.IsValid() && message.Method() == "Page.screencastFrame")
                message.Frame = DecodeFrame(message.Value);
            {
                std::lock_guard lock(FMutex);
                ++FStats.Messages;
                if (message.Bytes >= FStats.LargestBytes) {
                    FStats.LargestBytes = message.Bytes;
                    FStats.LargestParseMs = ms;
                }
            }
            Enqueue(std::move(message));
            begin = stop + 1;
            scanned = begin;
        }
        if (end - begin > FMaxMessageBytes)
            oversized = true;
        // A big message that has been fully consumed leaves a big buffer:
        // give the memory back instead of keeping it for the whole run.
        if (begin == end && buf.size() > 8 * ReadChunk + pad) {
            buf.assign(4 * ReadChunk + pad, '\0');
            buf.shrink_to_fit();
            begin = scanned = end = 0;
        }
    }

    TDevToolsMessage closed;
    closed.Closed = true;
    closed.Oversized = oversized;
    closed.Bytes = end - begin; // an unfinished message is lost with the pipe
    Enqueue(std::move(closed));
}

void TDevToolsConnection::Enqueue(TDevToolsMessage message)
{
    bool post = false;
    {
        std::lock_guard lock(FMutex);
        FQueue.push_back(std::move(message));
        if (!FDrainPosted) {
            FDrainPosted = true;
            post = true;
        }
    }
    FArrived.notify_all();
    if (post)
        QMetaObject::invokeMethod(
            this, [this] { DispatchPending(); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Owning thread

bool TDevToolsConnection::PopOne(TDevToolsMessage& out)
{
    std::lock_guard lock(FMutex);
    if (FQueue.empty()) {
        FDrainPosted = false;
        return false;
    }
    out = std::move(FQueue.front());
    FQueue.pop_front();
    return true;
}

void TDevToolsConnection::DispatchPending()
{
    // A handler that runs a nested event loop (a modal box) must not see the
    // next message before it has returned: one message at a time, in order.
    if (FDispatching)
        return;
    FDispatching = true;
    TDevToolsMessage message;
    while (PopOne(message))
        Dispatch(message);
    FDispatching = false;
}

bool TDevToolsConnection::WaitForMessage(int timeoutMs)
{
    std::unique_lock lock(FMutex);
    return FArrived.wait_for(
        lock, std::chrono::milliseconds(timeoutMs), [this] { return !FQueue.empty(); });
}

void TDevToolsConnection::Dispatch(const TDevToolsMessage& message)
{
    if (message.Closed) {
        if (message.Oversized)
            EngineLog(QStringLiteral("DevTools pipe: a message passed the cap of %1 MiB, "
                                     "connection broken (%2 bytes dropped)")
                          .arg(FMaxMessageBytes >> 20)
                          .arg(message.Bytes));
        else if (message.Bytes > 0)
            EngineLog(QStringLiteral("DevTools pipe: closed inside a message, %1 bytes dropped")
                          .arg(message.Bytes));
        FClosedDispatched = true;
        FPending.clear(); // no reply will come any more
    } else if (!message.Value.IsDictionary()) {
        EngineLog(QStringLiteral("DevTools pipe: unreadable message of %1 bytes dropped")
                      .arg(message.Bytes));
        return;
    } else if (message.Value.HasKey("id")) {
        auto it = FPending.find(message.Id());
        if (it == FPending.end())
            return;
        TReplyHandler handler = std::move(it->second);
        FPending.erase(it);
        if (handler)
            handler(message);
        return;
    }
    // Listeners may add or remove listeners while they run: walk a copy.
    const auto listeners = FListeners;
    for (const auto& [token, listener] : listeners) {
        const bool stillThere = std::any_of(FListeners.begin(), FListeners.end(),
            [token = token](const auto& l) { return l.first == token; });
        if (stillThere && listener)
            listener(message);
    }
}

int64_t TDevToolsConnection::Send(std::string_view method, std::string_view paramsJson,
    std::string_view sessionId, TReplyHandler onReply)
{
    if (FWriteBroken || FClosedDispatched)
        return 0;
    const int64_t id = ++FNextWireId;
    std::string text;
    text.reserve(64 + method.size() + paramsJson.size() + sessionId.size());
    text += "{\"id\":";
    text += std::to_string(id);
    text += ",\"method\":\"";
    text += method; // protocol method names need no escaping
    text += '"';
    if (!sessionId.empty()) {
        text += ",\"sessionId\":\"";
        text += sessionId;
        text += '"';
    }
    text += ",\"params\":";
    text += paramsJson.empty() ? std::string_view("{}") : paramsJson;
    text += '}';
    text.push_back('\0');
    int error = 0;
    if (!platform::WriteAll(FWriteFd, text, &error)) {
        FWriteBroken = true;
        EngineLog(QStringLiteral("DevTools pipe: write failed (%1), browser gone")
                      .arg(QString::fromLocal8Bit(platform::ErrorText(error))));
        return 0;
    }
    if (onReply)
        FPending.emplace(id, std::move(onReply));
    return id;
}

TCefValue TDevToolsConnection::SendAndWait(
    std::string_view method, std::string_view paramsJson, std::string_view sessionId, int timeoutMs)
{
    bool done = false;
    TCefValue reply;
    const int64_t id = Send(method, paramsJson, sessionId, [&](const TDevToolsMessage& m) {
        reply = m.Value;
        done = true;
    });
    // A write that failed means the browser's end has gone: its close follows,
    // and waiting for it lets the caller tell an ended browser from a silent one.
    if (id == 0 && !FWriteBroken)
        return TCefValue();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Messages before the reply are dispatched here, in order, as the event
    // loop would; the reply handler only records the reply.
    const bool wasDispatching = FDispatching;
    FDispatching = true;
    while (!done && !FClosedDispatched) {
        TDevToolsMessage message;
        if (PopOne(message)) {
            Dispatch(message);
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        WaitForMessage(static_cast<int>(std::min<int64_t>(left.count(), 100)));
    }
    FDispatching = wasDispatching;
    FPending.erase(id); // a late reply must not reach the handler above
    return reply;
}

int TDevToolsConnection::AddListener(TListener listener)
{
    const int token = ++FNextToken;
    FListeners.emplace_back(token, std::move(listener));
    return token;
}

void TDevToolsConnection::RemoveListener(int token)
{
    std::erase_if(FListeners, [token](const auto& l) { return l.first == token; });
}

TDevToolsConnection::TParseStats TDevToolsConnection::ParseStats() const
{
    std::lock_guard lock(FMutex);
    return FStats;
}
