/*
 * Holds one descriptor and puts each record at the end of its file with a single write, taking
 * back a record that went in only partly. Open comes before Append and may be repeated, as it
 * closes the earlier descriptor first; -1 stands for a closed file throughout.
 */
#include "AppendFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

AppendOnlyFile::~AppendOnlyFile()
{
    Close();
}

bool AppendOnlyFile::Open(const std::string& path, bool truncate, std::string* reason)
{
    Close();
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    FFd = ::open(path.c_str(), flags, 0666);
    if (FFd < 0) {
        if (reason)
            *reason = std::strerror(errno);
        return false;
    }
    return true;
}

bool AppendOnlyFile::Append(std::string_view bytes, std::string* reason)
{
    if (FFd < 0) {
        if (reason)
            *reason = "the file is not open";
        return false;
    }
    if (bytes.empty())
        return true;
    struct stat before { };
    // The size before the write is the point to cut back to. A pipe or device has no such size and
    // is left as it is.
    const bool sized = ::fstat(FFd, &before) == 0 && S_ISREG(before.st_mode);
    ssize_t n;
    do
        n = ::write(FFd, bytes.data(), bytes.size());
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(bytes.size()))
        return true;
    // A short write sets no errno, so it is reported as a full disk.
    const int error = n < 0 ? errno : ENOSPC;
    // A part of a record is worse than none: whoever reads the file next
    // would find a broken last line.
    if (n > 0 && sized)
        (void)!::ftruncate(FFd, before.st_size);
    if (reason)
        *reason = std::strerror(error);
    return false;
}

void AppendOnlyFile::Close()
{
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
}

} // namespace platform
