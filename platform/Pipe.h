// Descriptor calls for the browser's pipe and for standard output: reads and
// waits for the reader thread, and the one write loop that a reader gone
// away cannot end through SIGPIPE.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Writes all of bytes to fd, retrying interrupted and partial writes. A
// broken pipe is an error here, never a signal that ends the process.
// On failure returns false with the errno value in *error.
bool WriteAll(int fd, std::string_view bytes, int* error = nullptr);

// A descriptor another thread raises to end a wait (an eventfd); -1 on failure.
int MakeWakeFd();
void RaiseWakeFd(int fd);

enum class WaitResult {
    Readable, // data, the writer's end, or an error: the next read tells which
    Woken, // wakeFd was raised
    Failed,
};
// Waits without a time limit until fd can be read or wakeFd (if >= 0) is raised.
WaitResult WaitReadable(int fd, int wakeFd);

// Reads up to size bytes: the count read, 0 at the end of the stream or on
// an error, -1 when nothing could be read yet (try again).
long ReadSome(int fd, char* buffer, size_t size);

void CloseFd(int fd); // ignores -1

// The system's text for an errno value.
const char* ErrorText(int error);

} // namespace platform
