// Whole-file writes through a temporary and a rename, and names claimed by
// exactly one writer.
#include "Platform.h"

#include "Pipe.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* TempMark = ".tmp-";
// The temporaries' own short name: the target's name may already be as long
// as the file system allows. Older versions named them ".<target>.tmp-...";
// the leftovers of both are recognised.
constexpr const char* TempName = ".lumacap";

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

void SetReason(std::string* reason, std::string text)
{
    if (reason)
        *reason = std::move(text);
}

// The file a chain of symlinks ends at (the path itself when it is none).
// A link to a missing file ends at that name: the write creates it.
bool ResolveLinks(const std::string& path, std::string& target, std::string* reason)
{
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st { };
        if (::lstat(target.c_str(), &st) != 0)
            return true;
        if (!S_ISLNK(st.st_mode))
            return true;
        char buf[4096];
        const ssize_t n = ::readlink(target.c_str(), buf, sizeof buf - 1);
        if (n <= 0) {
            SetReason(reason, ErrorText(errno));
            return false;
        }
        const std::string link(buf, static_cast<size_t>(n));
        target = link.front() == '/' ? link : FolderOf(target) + "/" + link;
    }
    SetReason(reason, ErrorText(ELOOP));
    return false;
}

// Eight hex digits of this machine's host name. A folder shared between
// machines (NFS, a volume of several pods) holds the temporaries of writers
// whose process ids mean nothing here: only this machine's are looked at.
const std::string& HostMark()
{
    static const std::string mark = [] {
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) != 0)
            name[0] = '\0';
        uint32_t hash = 2166136261u; // FNV-1a
        for (const char* c = name; *c; ++c)
            hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
        static const char hex[] = "0123456789abcdef";
        std::string text(8, '0');
        for (int i = 7; i >= 0; --i, hash >>= 4)
            text[i] = hex[hash & 0xF];
        return text;
    }();
    return mark;
}

// "<pid>-<counter>.<host mark>" of a temporary name (or "<pid>-<counter>", as
// older versions named them), or 0 when the name is none of ours or another
// machine's.
pid_t TempOwner(const char* name)
{
    if (name[0] != '.')
        return 0;
    const std::string text(name);
    const size_t mark = text.rfind(TempMark);
    if (mark == std::string::npos)
        return 0;
    std::string rest = text.substr(mark + std::string(TempMark).size());
    const size_t dot = rest.find('.');
    if (dot != std::string::npos) {
        if (rest.substr(dot + 1) != HostMark())
            return 0;
        rest.resize(dot);
    }
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size()
        || rest.find_first_not_of("0123456789-") != std::string::npos
        || rest.find('-', dash + 1) != std::string::npos)
        return 0;
    return static_cast<pid_t>(std::strtol(rest.c_str(), nullptr, 10));
}

// A run killed between its write and its rename leaves its temporary: the
// next write into the folder removes those whose writer has ended.
void RemoveLeftovers(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t owner = TempOwner(entry->d_name);
        if (owner <= 0 || owner == ::getpid())
            continue;
        if (::kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        const std::string path = folder + "/" + entry->d_name;
        struct stat st { };
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::unlink(path.c_str());
    }
    ::closedir(dir);
}

} // namespace

bool WriteFileAtomic(const std::string& path, const void* data, size_t size, std::string* reason)
{
    if (path.empty() || path.back() == '/') {
        SetReason(reason, ErrorText(EISDIR));
        return false;
    }
    std::string target;
    if (!ResolveLinks(path, target, reason))
        return false;
    // rename would replace a FIFO or a device node with a plain file, and a
    // file this user may not write would be replaced all the same.
    struct stat st { };
    const bool replacing = ::stat(target.c_str(), &st) == 0;
    if (replacing) {
        if (!S_ISREG(st.st_mode)) {
            SetReason(reason, S_ISDIR(st.st_mode) ? ErrorText(EISDIR) : "Not a regular file");
            return false;
        }
        if (::access(target.c_str(), W_OK) != 0) {
            SetReason(reason, ErrorText(errno));
            return false;
        }
    }
    const std::string folder = FolderOf(target);
    RemoveLeftovers(folder);

    // Our own name with O_EXCL rather than mkstemp: the file gets the usual
    // umask-based mode instead of 0600.
    static std::atomic<unsigned> counter { 0 };
    int fd = -1;
    std::string temp;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + "/" + TempName + TempMark + std::to_string(::getpid()) + "-"
            + std::to_string(counter.fetch_add(1)) + "." + HostMark();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            SetReason(reason, ErrorText(errno));
            return false;
        }
    }
    if (fd < 0) {
        SetReason(reason, ErrorText(EEXIST));
        return false;
    }

    int error = 0;
    // The new file keeps the mode of the one it replaces: a private file stays private.
    if (replacing)
        ::fchmod(fd, st.st_mode & 07777);
    bool ok = WriteAll(fd, std::string_view(static_cast<const char*>(data), size), &error);
    if (::close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        SetReason(reason, ErrorText(error));
        ::unlink(temp.c_str());
    }
    return ok;
}

bool ClaimNewFile(const std::string& path, int* error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error)
            *error = errno;
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace platform
