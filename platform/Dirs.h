// What the choice of the program's home needs to know about folders.
#pragma once

#include <string>

namespace platform {

// True when this process may create files in the folder (a missing folder,
// a read-only mount and a folder owned by someone else all give false).
bool IsWritableDir(const std::string& path);

// Creates a folder and its missing parents, each new one readable by this
// user only (logs and the browser profile tell what was visited).
bool MakePrivateDirs(const std::string& path);

// The user's home folder: $HOME, else the password database's entry; empty
// when neither names one.
std::string UserHomeDir();

} // namespace platform
