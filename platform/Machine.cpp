/*
 * Works out processors and memory by starting from the system-wide figure and lowering it at each
 * cgroup level, from the process's own group up to the root. The limits are read from small kernel
 * files on every call, so a changed limit shows at the next one. A file that is missing or holds
 * no number simply sets no limit.
 */
#include "Machine.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// A file that cannot be opened gives an empty text, which the callers treat as no value.
std::string ReadSmallFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads the digits at the start and ignores what follows, so a trailing newline does no harm.
// "max", an empty text and a number too large for 64 bits give nothing.
std::optional<uint64_t> ReadNumber(std::string_view text)
{
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    return value;
}

// The cgroup v2 folder of this process ("0::/path" in /proc/self/cgroup).
std::string OwnCgroupDir()
{
    const std::string text = ReadSmallFile("/proc/self/cgroup");
    const size_t at = text.find("0::");
    if (at == std::string::npos)
        return {};
    const size_t end = text.find('\n', at);
    std::string path = text.substr(at + 3, end == std::string::npos ? end : end - at - 3);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return "/sys/fs/cgroup" + (path == "/" ? std::string() : path);
}

// The folder and each one above it, up to /sys/fs/cgroup itself: a limit set
// on a parent (the pod's) binds as much as one on the process's own group.
template <typename Visit> void ForEachCgroupUp(Visit visit)
{
    std::string dir = OwnCgroupDir();
    if (dir.empty())
        return;
    for (;;) {
        visit(dir);
        if (dir == "/sys/fs/cgroup")
            return;
        // Cuts one level per round: "/sys/fs/cgroup/a/b", then "/sys/fs/cgroup/a", then
        // "/sys/fs/cgroup". The length check keeps the walk from climbing above the mount.
        const size_t slash = dir.rfind('/');
        if (slash == std::string::npos || slash < std::string("/sys/fs/cgroup").size())
            return;
        dir.resize(slash);
    }
}

uint64_t MemAvailableOfSystem(bool& known)
{
    const std::string text = ReadSmallFile("/proc/meminfo");
    const size_t at = text.find("MemAvailable:");
    known = at != std::string::npos;
    if (!known)
        return 0;
    size_t i = at + 13;
    while (i < text.size() && text[i] == ' ')
        ++i;
    const auto kib = ReadNumber(std::string_view(text).substr(i));
    known = kib.has_value();
    // The kernel gives the figure in KiB: 2048 becomes 2097152 bytes.
    return kib.value_or(0) * 1024;
}

} // namespace

int UsableCores()
{
    int cores = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        cores = CPU_COUNT(&set);
    // This may still be 0 when the library cannot tell; a quota then decides alone, and the last
    // line guarantees 1.
    if (cores <= 0)
        cores = static_cast<int>(std::thread::hardware_concurrency());
    // "max 100000" is no limit; "200000 100000" is two processors' worth.
    ForEachCgroupUp([&](const std::string& dir) {
        const std::string text = ReadSmallFile(dir + "/cpu.max");
        const size_t blank = text.find(' ');
        if (blank == std::string::npos)
            return;
        const auto quota = ReadNumber(std::string_view(text).substr(0, blank));
        const auto period = ReadNumber(std::string_view(text).substr(blank + 1));
        if (quota && period && *period > 0) {
            // Rounds up, so that a part of a processor counts as one: 150000 of 100000 gives
            // 249999 / 100000 = 2, and 50000 gives 1.
            const uint64_t whole = std::max<uint64_t>(1, (*quota + *period - 1) / *period);
            cores = cores > 0 ? static_cast<int>(std::min<uint64_t>(whole, cores))
                              : static_cast<int>(whole);
        }
    });
    return std::max(cores, 1);
}

std::optional<uint64_t> UsableMemory()
{
    bool known = false;
    uint64_t usable = MemAvailableOfSystem(known);
    ForEachCgroupUp([&](const std::string& dir) {
        const auto limit = ReadNumber(ReadSmallFile(dir + "/memory.max")); // "max": none
        if (!limit)
            return;
        const uint64_t used = ReadNumber(ReadSmallFile(dir + "/memory.current")).value_or(0);
        // Usage can stand above a limit that was lowered later; the unsigned difference would then
        // wrap to a huge number.
        const uint64_t left = *limit > used ? *limit - used : 0;
        // The tightest level wins. Without a system figure the first limit found replaces the 0,
        // which would otherwise win every comparison.
        usable = known ? std::min(usable, left) : left;
        known = true;
    });
    if (!known)
        return std::nullopt;
    return usable;
}

bool IsTerminal(int fd)
{
    return ::isatty(fd) == 1;
}

} // namespace platform
