// POSIX services the rest of the program rests on. Everything that is
// process- or OS-specific sits behind these functions, so that another
// platform swaps this folder and nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Full path of the running executable (from /proc/self/exe).
std::string ExePath();

// Folder of the executable with a trailing '/'.
std::string ExeDir();

// The raw command line: the arguments of /proc/self/cmdline joined by one blank.
std::string RawCommandLine();
// The same arguments one by one, the program's own first.
std::vector<std::string> CommandLineArguments();

// Monotonic milliseconds, as an unsigned 32-bit count that wraps.
uint32_t TickCount32();

// Local wall-clock time split into its fields.
struct LocalTime {
    int year, month, day, hour, minute, second, millisecond;
};
LocalTime Now();

// Appends bytes to a file with one open, one write and one close; other
// writers may append to the same file at the same time. A new file is made
// readable by its owner only. Errors are ignored.
void AppendToFile(const std::string& path, std::string_view bytes);

// Renames path to path + ".1", replacing an older one, once path holds at
// least maxBytes. False when nothing was moved.
bool RotateFile(const std::string& path, uint64_t maxBytes);
// Takes group and other permissions off a file of ours (a log an older
// version made readable to all).
void RestrictToOwner(const std::string& path);

// Writes all of bytes to fd 1 when fd 1 is open (in one write call, unless the
// system takes only part of it). Errors are ignored.
void WriteStdoutBytes(std::string_view bytes);
// The same for fd 2.
void WriteStderrBytes(std::string_view bytes);

// Memory figures in bytes; a missing source leaves its optional empty.
struct SystemMemory {
    uint64_t total = 0, available = 0;
};
struct ProcessMemory {
    uint64_t peakResident = 0, resident = 0, privateCommit = 0;
};
std::optional<SystemMemory> QuerySystemMemory();
std::optional<ProcessMemory> QueryProcessMemory();

// Blocks of at least bytes get pages of their own, given back to the system
// as soon as they are freed. Left alone, the C library raises that bound to the
// largest block freed so far, so that the megabytes of every screenshot reply
// afterwards come from the heap and stay there (on a 1440 x 30000 page in
// slabs of 10,000,000 px, 23 MiB more at the end).
void ReturnLargeBlocksOnFree(size_t bytes);

// A regular file that we may execute.
bool IsExecutableFile(const std::string& path);

// Looks a program name up on PATH; empty when not found.
std::string FindOnPath(const std::string& name);

// Writes the whole buffer to a temporary file beside the target and renames
// it over the target, so the target is either the old file or the complete
// new one. A symlink is followed: the file it ends at is the one replaced,
// and the link stays. A target that exists but is not a regular file, or that
// this user may not write, is refused. Temporaries that a killed run left in
// the folder are removed first. Returns false with the reason in *reason (in
// the system's words) and leaves no temporary behind on error.
bool WriteFileAtomic(
    const std::string& path, const void* data, size_t size, std::string* reason = nullptr);

// Creates path as a new empty file (O_CREAT | O_EXCL): true only for the one
// caller that made it, so parallel runs never share a name. *error gets errno.
bool ClaimNewFile(const std::string& path, int* error = nullptr);

bool IsRoot();

// A child process started with two extra pipes on fds 3 (its input) and 4
// (its output). The child runs in a process group of its own below a small
// guard process, which ends that whole group when this process dies, however
// it dies (kill -9 included). pid is the guard's: it stands for the child,
// ends when the child has ended with all it started, and ends the same way.
struct ChildProcess {
    int pid = -1;
    int writeFd = -1; // our end of the child's fd 3
    int readFd = -1; // our end of the child's fd 4
};
// Another user for the child (we are root): it takes that uid and gid, and
// that group alone, after the fork and before exec, and then runs in workDir
// with exactly the given environment ("NAME=value" each).
struct ChildIdentity {
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::string workDir;
    std::vector<std::string> environment;
};
// argv[0] is the executable. stdout and stderr of the child go to logPath
// (appended; opened here, so a child of another user writes it too). Returns
// nullopt with a reason in *error on failure.
std::optional<ChildProcess> SpawnWithPipes(const std::vector<std::string>& argv,
    const std::string& logPath, std::string* error, const ChildIdentity* identity = nullptr);

// True while the child runs; reaps it once it has ended.
bool ChildAlive(int pid);
// How a reaped child ended ("exit code 1", "killed by signal 9 (Killed)");
// empty while it runs.
std::string ChildEndText(int pid);
// Ends the child's whole process group: SIGTERM, up to graceMs to go, then SIGKILL; reaps it.
// Safe to call again, and for a child that has already ended.
void KillChild(int pid, int graceMs);
// Ends the child's whole tree at once (SIGKILL, no grace) and returns as soon
// as none of its processes can run again, true then: each has ended or is
// ending, with only the system's freeing of its memory left. The guard reaps
// them, and ends itself, once this process has gone. False when something
// still runs after ms. For a browser whose profile is thrown away with it.
bool EndChildAtOnce(int pid, int ms);

// Called by ExitProcessNow before the process ends, in the order they were
// added (the engine registers the kill of each of its browser children here).
// The token removes the hook again.
int AddBeforeExitHook(std::function<void()> hook);
void RemoveBeforeExitHook(int token);
// Ends the process at once with the code: the hook runs, then _exit.
[[noreturn]] void ExitProcessNow(int code);

} // namespace platform
