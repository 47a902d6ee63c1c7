/*
 * Checks, creates and finds folders by asking the system on each call, with no state kept between
 * calls.
 */
#include "Dirs.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool IsWritableDir(const std::string& path)
{
    struct stat st { };
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // access() checks with the real ids, which are ours: no set-id program.
    return ::access(path.c_str(), W_OK | X_OK) == 0;
}

bool MakePrivateDirs(const std::string& path)
{
    if (path.empty())
        return false;
    struct stat st { };
    // A folder that exists keeps its mode, and anything else under that name is a failure.
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // Trailing slashes go first, so that the parent of "/a/b/" is "/a" and not "/a/b". "logs" and
    // "/logs" both leave an empty parent, which ends the recursion.
    std::string parent = path;
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    const size_t slash = parent.rfind('/');
    parent = slash == std::string::npos ? std::string() : parent.substr(0, slash);
    if (!parent.empty() && !MakePrivateDirs(parent))
        return false;
    if (::mkdir(path.c_str(), 0700) == 0)
        return true;
    // Someone else may have made it in the meantime.
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string UserHomeDir()
{
    // An empty HOME counts as unset.
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

} // namespace platform
