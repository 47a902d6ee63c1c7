/*
 * Derives the number of pages run at once from the machine's cores and memory, and the number of
 * browsers from that.
 */
#include "Jobs.h"

#include "Machine.h"

#include <algorithm>

int DefaultJobs(int cores, std::optional<uint64_t> availableBytes)
{
    int jobs = std::min(cores / 2, kMaxDefaultJobs);
    if (availableBytes)
        jobs = static_cast<int>(std::min<uint64_t>(jobs, *availableBytes / kMemoryPerJob));
    return std::max(jobs, 1);
}

int DefaultJobsHere()
{
    return DefaultJobs(platform::UsableCores(), platform::UsableMemory());
}

int BrowsersForJobs(int jobs)
{
    // Rounds up: 5 jobs give 3 browsers.
    return std::max(1, (jobs + 1) / 2);
}
