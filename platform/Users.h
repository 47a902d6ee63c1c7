// Users and their private folders: what it takes to run a child process as
// another, unprivileged user when we are root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct UserIds {
    uint32_t uid = 0;
    uint32_t gid = 0; // the user's own group: the only group the child keeps
};

// The user of that name from the system's user database; nullopt when there is none.
std::optional<UserIds> LookUpUser(const std::string& name);

// The range the uids of transient users come from (the gid is the uid's
// number): above the sub-uid ranges useradd hands out and the container
// ranges of service managers, below the foreign and signed-trouble ranges.
constexpr uint32_t kTransientIdFirst = 0x70800000u;
constexpr uint32_t kTransientIdCount = 0x10000u;

// A uid and gid of their own for one run (we are root), as service managers
// make for transient users: from the range above, known to neither the user
// nor the group database, used by no process, and held by this process
// alone until ReleaseTransientUser or its end (a lock under lockFolder,
// which is made root's alone). nullopt with the reason in *error.
struct TransientUser {
    UserIds ids;
    int lockFd = -1;
};
std::optional<TransientUser> AllocateTransientUser(
    std::string* error, const std::string& lockFolder = "/run/lumacap");
void ReleaseTransientUser(TransientUser& user);
// The uids any running process has (real, effective, saved or file system).
bool UidInUse(uint32_t uid);

// A fresh folder /tmp/lumacap-browser-<pid>-<start>-XXXXXX, mode 0700, owned by
// the user: <pid> and <start> name this process, so that a later run can tell
// a folder left by a run that was killed. Empty with the reason in *error.
std::string MakeRunFolder(const UserIds& owner, std::string* error);

// Removes what MakeRunFolder made, however its owner filled it: every step is
// taken relative to an open folder and no symbolic link is ever followed.
bool RemoveTree(const std::string& path);

// Removes the folders MakeRunFolder made for runs that have ended (their
// process is gone, or its pid now belongs to a later process). Returns how many.
int RemoveStaleRunFolders();

} // namespace platform
