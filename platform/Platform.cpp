// Files, clock, standard output and memory figures on Linux (/proc and POSIX).
// The process functions live in Process.cpp.
#include "Platform.h"

#include "Pipe.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Reads to the end of the stream instead of asking for a size first, because /proc files report a
// size of zero. A file that cannot be opened gives an empty string, which the callers below treat
// as missing data: ProcField finds no line in it and CommandLineArguments returns an empty list.
std::string ReadWholeFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The figure of "Name:   1234 kB" in a /proc status-style text, in bytes.
std::optional<uint64_t> ProcField(const std::string& text, std::string_view name)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + at, end - at);
        // The strict size test keeps the index of the colon in range, and the colon itself stops a
        // name from matching a longer one that merely begins with it.
        if (line.size() > name.size() && line.substr(0, name.size()) == name
            && line[name.size()] == ':') {
            // strtoull needs a terminating NUL, which a view into the middle of text lacks. The
            // copy also keeps it from skipping over the newline and taking a number from the next
            // line.
            const std::string rest(line.substr(name.size() + 1));
            char* stop = nullptr;
            errno = 0;
            const unsigned long long value = std::strtoull(rest.c_str(), &stop, 10);
            if (stop == rest.c_str() || errno != 0)
                return std::nullopt;
            // Every figure we read is given in kB; a bare number would be a page count.
            if (std::string_view(stop).find("kB") == std::string_view::npos)
                return std::nullopt;
            // For example, "1234 kB" gives 1263616.
            return static_cast<uint64_t>(value) * 1024;
        }
        at = end + 1;
    }
    return std::nullopt;
}

} // namespace

bool RotateFile(const std::string& path, uint64_t maxBytes)
{
    struct stat st { };
    // A file of exactly maxBytes is moved already; a missing path, a folder or a device never is.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)
        || static_cast<uint64_t>(st.st_size) < maxBytes)
        return false;
    return ::rename(path.c_str(), (path + ".1").c_str()) == 0;
}

void RestrictToOwner(const std::string& path)
{
    struct stat st { };
    // lstat reports a symlink as a link, so it fails the regular-file test. The mask keeps the
    // owner's bits and drops the rest: 0644 becomes 0600.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 077) != 0)
        ::chmod(path.c_str(), st.st_mode & 0700);
}

std::string ExePath()
{
    std::string buf(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return {};
        // readlink cuts a long path without an error and adds no NUL, so a result that fills the
        // buffer may be incomplete. Only a shorter one is accepted; otherwise the buffer doubles,
        // 4096 to 8192 and so on.
        if (static_cast<size_t>(n) < buf.size()) {
            buf.resize(static_cast<size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

std::string ExeDir()
{
    const std::string exe = ExePath();
    const size_t slash = exe.rfind('/');
    // Also the case when ExePath failed and returned an empty string.
    if (slash == std::string::npos)
        return "./";
    return exe.substr(0, slash + 1);
}

std::string RawCommandLine()
{
    std::string raw = ReadWholeFile("/proc/self/cmdline");
    // The final NULs go first, or the loop below would turn them into trailing blanks. Blanks
    // inside an argument look like separators afterwards; CommandLineArguments keeps the
    // boundaries.
    while (!raw.empty() && raw.back() == '\0')
        raw.pop_back();
    for (char& c : raw) {
        if (c == '\0')
            c = ' ';
    }
    return raw;
}

std::vector<std::string> CommandLineArguments()
{
    const std::string raw = ReadWholeFile("/proc/self/cmdline");
    std::vector<std::string> args;
    // Empty arguments survive: "a", NUL, NUL, "b", NUL gives "a", "" and "b". The NUL after the
    // last argument adds no extra entry.
    for (size_t at = 0; at < raw.size();) {
        const size_t nul = raw.find('\0', at);
        const size_t stop = nul == std::string::npos ? raw.size() : nul;
        args.emplace_back(raw, at, stop - at);
        at = stop + 1;
    }
    return args;
}

uint32_t TickCount32()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Computed in 64 bits and then cut to the low 32, so the count wraps about every 49.7 days. An
    // unsigned difference of two counts stays right across one wrap.
    const uint64_t ms
        = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

LocalTime Now()
{
    timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm parts {};
    const time_t seconds = ts.tv_sec;
    ::localtime_r(&seconds, &parts);
    // tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024.
    return LocalTime { parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
        parts.tm_min, parts.tm_sec, static_cast<int>(ts.tv_nsec / 1000000) };
}

void AppendToFile(const std::string& path, std::string_view bytes)
{
    // The mode counts only when the file is created; an existing file keeps its permissions, which
    // is what RestrictToOwner is for.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // One write per line: with O_APPEND, concurrent writers never split each other's lines.
    if (!bytes.empty()) {
        ssize_t n;
        do
            n = ::write(fd, bytes.data(), bytes.size());
        while (n < 0 && errno == EINTR);
    }
    ::close(fd);
}

namespace {

void WriteFdBytes(int fd, std::string_view bytes)
{
    // F_GETFD changes nothing and fails on a closed descriptor, so it serves as the test for an
    // open one.
    if (bytes.empty() || ::fcntl(fd, F_GETFD) == -1)
        return;
    WriteAll(fd, bytes); // a reader that has gone away must not end us
}

} // namespace

void WriteStdoutBytes(std::string_view bytes)
{
    WriteFdBytes(1, bytes);
}

void WriteStderrBytes(std::string_view bytes)
{
    WriteFdBytes(2, bytes);
}

std::optional<SystemMemory> QuerySystemMemory()
{
    const std::string text = ReadWholeFile("/proc/meminfo");
    const auto total = ProcField(text, "MemTotal");
    const auto available = ProcField(text, "MemAvailable");
    if (!total || !available)
        return std::nullopt;
    return SystemMemory { *total, *available };
}

std::optional<ProcessMemory> QueryProcessMemory()
{
    const std::string text = ReadWholeFile("/proc/self/status");
    const auto peak = ProcField(text, "VmHWM");
    const auto resident = ProcField(text, "VmRSS");
    const auto anon = ProcField(text, "RssAnon");
    // These three are required, unlike VmSwap. Anonymous pages that are swapped out leave RssAnon,
    // so adding VmSwap keeps them in the private figure: 3000 kB resident and 500 kB swapped count
    // as 3500 kB.
    if (!peak || !resident || !anon)
        return std::nullopt;
    // Kernels built without swap support have no VmSwap line: nothing is swapped then.
    const uint64_t swapped = ProcField(text, "VmSwap").value_or(0);
    return ProcessMemory { *peak, *resident, *anon + swapped };
}

void ReturnLargeBlocksOnFree(size_t bytes)
{
#ifdef __GLIBC__
    // A fixed threshold also ends the raising of it.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(std::min<size_t>(bytes, INT_MAX)));
#else
    (void)bytes;
#endif
}

bool IsExecutableFile(const std::string& path)
{
    struct stat st { };
    // Folders usually carry the execute bit too, so access alone would accept them.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
        && ::access(path.c_str(), X_OK) == 0;
}

std::string FindOnPath(const std::string& name)
{
    if (name.empty())
        return {};
    // A name with a slash is a path already and is checked as it stands, without a search.
    if (name.find('/') != std::string::npos)
        return IsExecutableFile(name) ? name : std::string();
    const char* env = std::getenv("PATH");
    const std::string_view path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    std::string candidate;
    // The bound includes path.size() so that a trailing colon still yields its empty entry:
    // "/bin:" tries "/bin" and then the current folder. A PATH that is set but empty tries the
    // current folder alone, while an unset one uses the default list.
    for (size_t at = 0; at <= path.size();) {
        size_t colon = path.find(':', at);
        if (colon == std::string_view::npos)
            colon = path.size();
        std::string_view dir = path.substr(at, colon - at);
        if (dir.empty())
            dir = "."; // an empty PATH entry means the current folder
        candidate.assign(dir);
        candidate += '/';
        candidate += name;
        if (IsExecutableFile(candidate))
            return candidate;
        at = colon + 1;
    }
    return {};
}

} // namespace platform
