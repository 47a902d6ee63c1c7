// A file that grows by whole records: each record is one write on a
// descriptor opened with O_APPEND, so that a reader, or a run that is killed,
// finds the file ending at a record's end.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class AppendOnlyFile {
public:
    AppendOnlyFile() = default;
    ~AppendOnlyFile();
    AppendOnlyFile(const AppendOnlyFile&) = delete;
    AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;

    // Opens (and creates, with the umask's mode) path for appending; truncate
    // empties a file that exists. False with the reason in the system's words.
    bool Open(const std::string& path, bool truncate, std::string* reason);
    bool IsOpen() const { return FFd >= 0; }
    // Appends bytes in one write. When the system takes only a part (a full
    // disk), the file is cut back to where it was and false is returned.
    bool Append(std::string_view bytes, std::string* reason);
    void Close();

private:
    int FFd = -1;
};

} // namespace platform
