// The DevTools calls of a capture still waiting for their answer, each with
// the time it was sent, so that a browser that stops answering ends the run
// instead of leaving it waiting for ever.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

// The longest a capture waits for any one answer. A whole 1440 x 30000 page
// (its full-size re-layout and its slabs) takes under 3 s here, so no one
// call takes even that long; a machine twenty times slower and loaded still
// answers inside a minute, and a run that hangs longer helps nobody.
constexpr int kCallBoundMs = 60000;

struct TOverdueCall {
    int Id = 0;
    QString Method;
    uint32_t WaitedMs = 0;
};

class TCallDeadlines {
public:
    void Sent(int id, const QString& method, uint32_t now);
    void Answered(int id);
    void Clear() { FCalls.clear(); }
    bool Empty() const { return FCalls.empty(); }
    // The oldest call waiting longer than boundMs; false when there is none.
    bool Overdue(uint32_t now, uint32_t boundMs, TOverdueCall& call) const;

private:
    struct TCall {
        int Id = 0;
        QString Method;
        uint32_t SentAt = 0;
    };
    std::vector<TCall> FCalls; // in the order they were sent
};
