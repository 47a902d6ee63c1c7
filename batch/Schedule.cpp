/*
 * Orders pages by height and hands them out, keeping count of attempts and running pages. The
 * caller pairs each page from Next with one call of Ended, which frees its running place and may
 * put it into FAgain; Next empties that before FWaiting. Page numbers index FRank and FAttempts
 * directly, so they must not be negative.
 */
#include "Schedule.h"

#include <algorithm>
#include <numeric>

std::vector<int> StartOrder(const std::vector<std::optional<int>>& heights)
{
    std::vector<int> known;
    for (const auto& h : heights)
        if (h)
            known.push_back(*h);
    int median = 0;
    if (!known.empty()) {
        // For an even count this is the upper middle: 100, 300, 500, 900 give 500.
        std::nth_element(known.begin(), known.begin() + known.size() / 2, known.end());
        median = known[known.size() / 2];
    }
    std::vector<int> order(heights.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
        [&](int a, int b) { return heights[a].value_or(median) > heights[b].value_or(median); });
    return order;
}

bool TakeAgain(TPageEnd end, int attempts)
{
    return end == TPageEnd::BrowserEnded && attempts < kMaxAttempts;
}

TPageQueue::TPageQueue(std::vector<int> order)
{
    // Sized by the highest page number, not the count, so an order of {5, 2} needs 6 places.
    const int size = order.empty() ? 0 : *std::max_element(order.begin(), order.end()) + 1;
    FRank.assign(size, 0);
    FAttempts.assign(size, 0);
    for (size_t i = 0; i < order.size(); ++i)
        FRank[order[i]] = static_cast<int>(i);
    FWaiting.assign(order.begin(), order.end());
}

std::optional<int> TPageQueue::Next()
{
    if (FStopped)
        return std::nullopt;
    std::deque<int>& from = FAgain.empty() ? FWaiting : FAgain;
    if (from.empty())
        return std::nullopt;
    const int page = from.front();
    from.pop_front();
    ++FAttempts[page];
    ++FRunning;
    return page;
}

bool TPageQueue::Ended(int page, TPageEnd end)
{
    if (page < 0 || page >= static_cast<int>(FAttempts.size()) || FRunning == 0)
        return false;
    // Counted down even when stopped, or Finished would never become true.
    --FRunning;
    if (FStopped || !TakeAgain(end, FAttempts[page]))
        return false;
    // Keeps FAgain in start order whatever order the browsers ended in: with the order {4, 1, 7},
    // page 7 coming back before 4 still waits behind it.
    const auto at = std::upper_bound(
        FAgain.begin(), FAgain.end(), page, [this](int a, int b) { return FRank[a] < FRank[b]; });
    FAgain.insert(at, page);
    return true;
}

int TPageQueue::Attempts(int page) const
{
    return page >= 0 && page < static_cast<int>(FAttempts.size()) ? FAttempts[page] : 0;
}
