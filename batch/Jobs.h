// How many pages run at once when --jobs is not given.
#pragma once

#include <cstdint>
#include <optional>

// A page at once wants a renderer, its share of the browser and the image
// being put together: about this much memory.
constexpr uint64_t kMemoryPerJob = 600ull * 1024 * 1024;
constexpr int kMaxDefaultJobs = 8;

// min(cores / 2, availableBytes / 600 MiB, 8), at least 1; without a memory
// figure the memory does not limit.
int DefaultJobs(int cores, std::optional<uint64_t> availableBytes);

// DefaultJobs of what this process may use (the processors and memory its
// container allows).
int DefaultJobsHere();

// The browsers a batch of jobs pages at once spreads them over: two pages a
// browser at most, since each browser's main thread (every DevTools call and
// every image passes it) and its GPU process's compositor thread (it draws
// every capture) serve its pages one at a time. One page at once stays one
// browser.
int BrowsersForJobs(int jobs);
