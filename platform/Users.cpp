/*
 * Looks up user ids, reserves an unused uid for a run, and makes and removes the run's folder
 * under /tmp. AllocateTransientUser walks a fixed range and holds its choice through a locked
 * file, whose descriptor travels in the TransientUser until ReleaseTransientUser closes it.
 * MakeRunFolder writes the pid and ProcessStart into the folder's name; RemoveStaleRunFolders
 * parses them back and compares, so both must keep the same format. Removal runs from RemoveTree
 * into the recursive RemoveEntries, which works on open descriptors.
 */
#include "Users.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

const char kRunFolderParent[] = "/tmp/";
const char kRunFolderPrefix[] = "lumacap-browser-";
constexpr int kMaxDepth = 256; // deeper than any profile; a planted chain ends here

// The process's start in clock ticks after boot (field 22 of its stat);
// together with the pid it names one process. 0 when there is no such process.
uint64_t ProcessStart(long pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line))
        return 0;
    // The command name in parentheses may hold blanks and parentheses of its own.
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    // For "42 (a) b) S 1 ..." the rest begins at " S 1", so the first field read is number 3. The
    // loop drops 19 fields, and the next one is the start time.
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    // Fields 3 (state) .. 21, then 22 (starttime).
    for (int i = 3; i <= 21; ++i)
        rest >> field;
    uint64_t start = 0;
    rest >> start;
    return start;
}

// Takes over dirFd: it is closed on every path, so the caller must not close it again. Returns
// false when something could not be removed, but still tries the other entries.
bool RemoveEntries(int dirFd, int depth)
{
    if (depth > kMaxDepth) {
        ::close(dirFd);
        return false;
    }
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    bool ok = true;
    // The names are gathered before anything is removed, because deleting entries while readdir is
    // still going through them can make it miss some.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    for (const std::string& name : names) {
        struct stat st;
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone already
        if (S_ISDIR(st.st_mode)) {
            // The entry may have been swapped since fstatat looked at it. O_NOFOLLOW and
            // O_DIRECTORY make the open fail if it is now a link or a file, and the entry then
            // counts as not removed.
            const int sub
                = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || !RemoveEntries(sub, depth + 1)) {
                ok = false;
                continue;
            }
            if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                ok = false;
        } else if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    ::closedir(dir); // closes dirFd
    return ok;
}

} // namespace

std::optional<UserIds> LookUpUser(const std::string& name)
{
    if (name.empty())
        return std::nullopt;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no suggestion, hence the 16384. Each ERANGE doubles the buffer
    // up to 1 MiB, which is six doublings from 16384.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    int rc;
    while ((rc = ::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found)) == ERANGE
        && buf.size() < (1U << 20))
        buf.resize(buf.size() * 2);
    // A name that does not exist is no error to getpwnam_r: it returns 0 and leaves found null, so
    // both are tested.
    if (rc != 0 || !found)
        return std::nullopt;
    return UserIds { found->pw_uid, found->pw_gid };
}

namespace {

bool KnownUid(uint32_t uid)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    int rc;
    while ((rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found)) == ERANGE
        && buf.size() < (1U << 20))
        buf.resize(buf.size() * 2);
    return rc == 0 && found;
}

bool KnownGid(uint32_t gid)
{
    long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct group gr;
    struct group* found = nullptr;
    int rc;
    while ((rc = ::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found)) == ERANGE
        && buf.size() < (1U << 20))
        buf.resize(buf.size() * 2);
    return rc == 0 && found;
}

// Every uid of every running process (all four of its Uid: line).
std::set<uint32_t> UidsInUse()
{
    std::set<uint32_t> uids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return uids;
    while (const dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        // A process may end between readdir and this open; the stream then yields no lines and the
        // process adds nothing.
        std::ifstream status(std::string("/proc/") + e->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Uid:", 0) != 0)
                continue;
            std::istringstream ids(line.substr(4));
            uint32_t uid;
            while (ids >> uid)
                uids.insert(uid);
            break;
        }
    }
    ::closedir(proc);
    return uids;
}

// The folder of the locks, root's alone; false when it is anything else.
bool LockFolder(const std::string& folder, std::string* error)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = "mkdir " + folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // lstat looks at the path itself, so a symbolic link is refused even when it leads to a proper
    // folder. Any group or other bit is refused too: 0755 & 0077 leaves 0055.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0
        || (st.st_mode & 0077) != 0) {
        if (error)
            *error = folder + " is not a folder of root's alone";
        return false;
    }
    return true;
}

} // namespace

bool UidInUse(uint32_t uid)
{
    return UidsInUse().count(uid) > 0;
}

std::optional<TransientUser> AllocateTransientUser(
    std::string* error, const std::string& lockFolder)
{
    if (!LockFolder(lockFolder, error))
        return std::nullopt;
    // The lowest free one: the locks stay as few as the runs at once. A uid
    // in use by a live run has its lock held, so the processes are looked
    // through (a few milliseconds on a busy machine) only for the one whose
    // lock is had: a run that was killed may have left its browser a moment
    // longer.
    for (uint32_t n = 0; n < kTransientIdCount; ++n) {
        const uint32_t id = kTransientIdFirst + n;
        if (KnownUid(id) || KnownGid(id))
            continue;
        const std::string lock = lockFolder + "/" + std::to_string(id) + ".lock";
        // The lock belongs to this open descriptor, so the kernel drops it when the process ends,
        // however it ends. O_CLOEXEC keeps a program executed later from inheriting the descriptor
        // and holding the lock on.
        const int fd
            = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0) {
            if (error)
                *error = "open " + lock + ": " + std::strerror(errno);
            // A lock file that cannot be opened ends the whole search, unlike a taken lock or a
            // used uid, which only moves on to the next number.
            return std::nullopt;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd); // another run's
            continue;
        }
        if (UidInUse(id)) {
            ::close(fd);
            continue;
        }
        // The descriptor passes to the caller. Copies of the struct share the one descriptor, so
        // only one of them may be released.
        return TransientUser { UserIds { id, id }, fd };
    }
    if (error)
        *error = "every uid of the transient range is in use";
    return std::nullopt;
}

// Closing the descriptor frees the lock; the file stays for the next run to lock. Setting -1 makes
// a second call on the same object do nothing.
void ReleaseTransientUser(TransientUser& user)
{
    if (user.lockFd >= 0)
        ::close(user.lockFd);
    user.lockFd = -1;
}

std::string MakeRunFolder(const UserIds& owner, std::string* error)
{
    std::string templ = std::string(kRunFolderParent) + kRunFolderPrefix
        + std::to_string(::getpid()) + "-" + std::to_string(ProcessStart(::getpid())) + "-XXXXXX";
    // mkdtemp replaces the six X in place, so it needs a writable, null-terminated copy; templ
    // stays unchanged for the error message.
    std::vector<char> path(templ.begin(), templ.end());
    path.push_back('\0');
    if (!::mkdtemp(path.data())) {
        if (error)
            *error = "mkdtemp " + templ + ": " + std::strerror(errno);
        return std::string();
    }
    const std::string made(path.data());
    const int fd = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::fchown(fd, owner.uid, owner.gid) != 0 || ::fchmod(fd, 0700) != 0) {
        // The message is built before close and rmdir, as either could overwrite the errno it
        // reports.
        if (error)
            *error = "chown " + made + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        ::rmdir(made.c_str());
        return std::string();
    }
    ::close(fd);
    return made;
}

bool RemoveTree(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    const bool emptied = RemoveEntries(fd, 0);
    // rmdir is tried even when some entry failed, and true needs both results. A path that was
    // absent from the start also counts as removed.
    return ::rmdir(path.c_str()) == 0 && emptied;
}

int RemoveStaleRunFolders()
{
    DIR* dir = ::opendir(kRunFolderParent);
    if (!dir)
        return 0;
    std::vector<std::string> stale;
    const size_t prefixLength = std::strlen(kRunFolderPrefix);
    while (const dirent* e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, kRunFolderPrefix, prefixLength) != 0)
            continue;
        long pid = 0;
        unsigned long long start = 0;
        int used = 0;
        // %n is not counted in sscanf's result, and used stays 0 if the second dash is missing.
        // For "4321-98765-aB3dE9" the result is 2 and used is 11, leaving the six characters
        // mkdtemp filled in.
        if (std::sscanf(e->d_name + prefixLength, "%ld-%llu-%n", &pid, &start, &used) != 2
            || used == 0 || std::strlen(e->d_name + prefixLength + used) != 6 || pid <= 0)
            continue;
        // A reused pid has another start time and a vanished process gives 0, so in both cases a
        // folder with a real start time counts as stale.
        if (ProcessStart(pid) == start)
            continue; // its run is still going
        const std::string path = std::string(kRunFolderParent) + e->d_name;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            stale.push_back(path);
    }
    ::closedir(dir);
    int removed = 0;
    // Removal waits until the listing of /tmp is closed, and a folder counts only when it is gone
    // completely.
    for (const std::string& path : stale)
        removed += RemoveTree(path) ? 1 : 0;
    return removed;
}

} // namespace platform
