#include "CallDeadlines.h"

#include <algorithm>

void TCallDeadlines::Sent(int id, const QString& method, uint32_t now)
{
    Answered(id); // ids come round again after 60000
    FCalls.push_back({ id, method, now });
}

void TCallDeadlines::Answered(int id)
{
    std::erase_if(FCalls, [id](const TCall& call) { return call.Id == id; });
}

bool TCallDeadlines::Overdue(uint32_t now, uint32_t boundMs, TOverdueCall& call) const
{
    for (const TCall& c : FCalls) {
        // Unsigned arithmetic keeps the wait right across the counter's wrap.
        const uint32_t waited = now - c.SentAt;
        if (waited >= boundMs) {
            call = { c.Id, c.Method, waited };
            return true;
        }
    }
    return false;
}
