// A DevTools transport played by the test: it records every command, and the
// test answers them, pushes events and closes the pipe, all at once on the
// test's thread, as the real pipe would hand them over one by one.
#pragma once

#include "DevToolsTransport.h"

#include <map>
#include <string>
#include <vector>

namespace enginetest {

class ScriptedTransport : public TDevToolsTransport {
public:
    struct Command {
        int64_t Id;
        std::string Method;
        std::string Session;
        std::string Params; // JSON text
        TReplyHandler OnReply;
    };
    std::vector<Command> Sent;

    int64_t Send(std::string_view method, std::string_view paramsJson,
        std::string_view sessionId = {}, TReplyHandler onReply = {}) override
    {
        if (FClosed)
            return 0;
        Sent.push_back({ ++FNextId, std::string(method), std::string(sessionId),
            std::string(paramsJson), std::move(onReply) });
        return FNextId;
    }
    int AddListener(TListener listener) override
    {
        FListeners[++FNextToken] = std::move(listener);
        return FNextToken;
    }
    void RemoveListener(int token) override { FListeners.erase(token); }
    bool IsClosed() const override { return FClosed; }

    // "method session params" of every command sent, in order ("-" for no session).
    std::vector<std::string> Log() const
    {
        std::vector<std::string> lines;
        for (const Command& c : Sent)
            lines.push_back(
                c.Method + ' ' + (c.Session.empty() ? "-" : c.Session) + ' ' + c.Params);
        return lines;
    }
    bool WasSent(const std::string& method) const
    {
        for (const Command& c : Sent) {
            if (c.Method == method)
                return true;
        }
        return false;
    }

    // Answers the oldest unanswered command of that method; false when there is none.
    bool Reply(const std::string& method, const std::string& resultJson)
    {
        return Answer(method, R"("result":)" + resultJson);
    }
    bool Fail(const std::string& method, const std::string& errorJson)
    {
        return Answer(method, R"("error":)" + errorJson);
    }
    void Event(const std::string& method, const std::string& paramsJson = "{}",
        const std::string& session = {})
    {
        std::string text = R"({"method":")" + method + '"';
        if (!session.empty())
            text += R"(,"sessionId":")" + session + '"';
        text += R"(,"params":)" + paramsJson + '}';
        TDevToolsMessage m;
        m.Value = TCefValue::Parse(text);
        Deliver(m);
    }
    // oversized: the pipe was cut at a message over the size cap.
    void Close(bool oversized = false)
    {
        FClosed = true;
        for (Command& c : Sent)
            c.OnReply = nullptr; // no reply will come any more
        TDevToolsMessage m;
        m.Closed = true;
        m.Oversized = oversized;
        Deliver(m);
    }

private:
    bool Answer(const std::string& method, const std::string& body)
    {
        for (Command& c : Sent) {
            if (c.Method != method || !c.OnReply)
                continue;
            TDevToolsMessage m;
            m.Value = TCefValue::Parse(R"({"id":)" + std::to_string(c.Id) + ',' + body + '}');
            TReplyHandler handler = std::move(c.OnReply);
            c.OnReply = nullptr;
            handler(m);
            return true;
        }
        return false;
    }
    void Deliver(const TDevToolsMessage& m)
    {
        const auto listeners = FListeners; // a listener may remove itself
        for (const auto& [token, listener] : listeners) {
            if (FListeners.count(token))
                listener(m);
        }
    }

    int64_t FNextId = 0;
    int FNextToken = 0;
    bool FClosed = false;
    std::map<int, TListener> FListeners;
};

} // namespace enginetest
