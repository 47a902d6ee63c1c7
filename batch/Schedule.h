// The scheduler's decisions that need no browser: the order in which pages
// start, and which pages are taken again after the browser itself ended.
#pragma once

#include <deque>
#include <optional>
#include <vector>

// The order of starts, as indices into heights: known heights tallest first
// (a tall page takes longest, and started last it would keep the run waiting
// alone at its end); a page of unknown height counts as the median of the
// known ones; equal heights, and all pages when none is known, keep the list
// order.
std::vector<int> StartOrder(const std::vector<std::optional<int>>& heights);

// How one attempt at a page ended.
enum class TPageEnd {
    Captured,
    Failed, // by its own fault or bound: it fails alone and is not taken again
    BrowserEnded, // the browser itself died under it
};

// A page whose browser died under it is taken again once: two attempts in all.
constexpr int kMaxAttempts = 2;

// True when the page is to be taken again after an attempt that ended so
// (attempts counts that one).
bool TakeAgain(TPageEnd end, int attempts);

// The pages waiting to start, in start order, with the attempts of each.
// Pages taken again go before the rest, in their start order.
class TPageQueue {
public:
    explicit TPageQueue(std::vector<int> order);

    // The next page to start (its attempt counted), or nothing: none waits,
    // or the queue is stopped.
    std::optional<int> Next();
    // An attempt at page ended. True when the page waits to start again
    // (never once the queue is stopped).
    bool Ended(int page, TPageEnd end);
    // No page starts any more (an end signal); those waiting stay unstarted.
    void Stop() { FStopped = true; }
    bool Stopped() const { return FStopped; }

    int Attempts(int page) const;
    int Waiting() const { return static_cast<int>(FAgain.size() + FWaiting.size()); }
    int Running() const { return FRunning; }
    // Nothing waits and nothing runs (or stopped and nothing runs).
    bool Finished() const { return FRunning == 0 && (FStopped || Waiting() == 0); }

private:
    std::vector<int> FRank; // page -> its place in the start order
    std::vector<int> FAttempts;
    std::deque<int> FWaiting;
    std::deque<int> FAgain;
    int FRunning = 0;
    bool FStopped = false;
};
