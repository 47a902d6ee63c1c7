// What this machine (or the container this process runs in) lets a run use:
// processors and memory, and whether a stream is a person's terminal.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// The processors this process may run on: its affinity mask, lowered to the
// CPU quota of its cgroup when one is set (a container's CPU limit). At least 1.
int UsableCores();

// Bytes of memory this process may still take: MemAvailable, lowered to what
// the memory limits of its cgroup and the cgroups above it leave
// (memory.max - memory.current). Empty when no figure can be read.
std::optional<uint64_t> UsableMemory();

// True when fd is open on a terminal.
bool IsTerminal(int fd);

} // namespace platform
