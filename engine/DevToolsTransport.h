// What the engine's objects need of the DevTools pipe: send a command, hear
// events and the close. The real pipe (TDevToolsConnection) is one; tests
// put a scripted one in its place.
#pragma once

#include "CefValue.h"

#include <QImage>
#include <QObject>
#include <cstdint>
#include <functional>
#include <string_view>

// One message from the browser, as the owning thread sees it.
struct TDevToolsMessage {
    TCefValue Value; // the whole message; invalid when it did not parse
    size_t Bytes = 0; // its size on the wire
    QImage Frame; // Page.screencastFrame: the decoded picture
    bool Closed = false; // not a message: the pipe has closed
    bool Oversized = false; // with Closed: cut off at a message over the size cap

    int64_t Id() const; // 0 for an event
    std::string_view Method() const; // empty for a reply
    std::string_view SessionId() const;
};

// A QObject, so that a user can tell when it has gone (QPointer).
class TDevToolsTransport : public QObject {
public:
    using QObject::QObject;

    using TReplyHandler = std::function<void(const TDevToolsMessage& reply)>;
    using TListener = std::function<void(const TDevToolsMessage& message)>;

    // Sends a command under a fresh wire id and returns that id (0 when the
    // pipe is closed). The reply goes to onReply; without one it is dropped.
    virtual int64_t Send(std::string_view method, std::string_view paramsJson,
        std::string_view sessionId = {}, TReplyHandler onReply = {})
        = 0;
    // Events (messages without an id) and the close go to every listener,
    // on the owning thread, one at a time, in arrival order.
    virtual int AddListener(TListener listener) = 0;
    virtual void RemoveListener(int token) = 0;
    // The pipe has closed, as far as the listeners have heard.
    virtual bool IsClosed() const = 0;
};

// The transport of a running engine; null while there is none to use.
using TDevToolsTransportSource = std::function<TDevToolsTransport*()>;
