/*
 * Reads a message's id, method and session id from its parsed value on every call; nothing is
 * cached.
 */
#include "DevToolsTransport.h"

namespace {

std::string_view TopString(const TCefValue& message, std::string_view key)
{
    return message.GetValue(key).GetStringView();
}

} // namespace

int64_t TDevToolsMessage::Id() const
{
    const TCefValue id = Value.GetValue("id");
    if (id.GetType() == TCefValue::Kind::Int)
        return id.GetInt();
    // A double holds whole numbers exactly up to 2^53.
    return static_cast<int64_t>(id.GetDouble()); // wire ids past 32 bits
}

std::string_view TDevToolsMessage::Method() const
{
    return TopString(Value, "method");
}

std::string_view TDevToolsMessage::SessionId() const
{
    return TopString(Value, "sessionId");
}
