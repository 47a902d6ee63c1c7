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
