/*
 * Wraps the calls on raw descriptors so that interruptions, partial writes and broken pipes come
 * back as plain results. A reading thread alternates WaitReadable and ReadSome, while another
 * thread can end its wait through the eventfd. The descriptors belong to the callers, who close
 * them with CloseFd.
 */
#include "Pipe.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

bool WriteAll(int fd, std::string_view bytes, int* error)
{
    // SIGPIPE is blocked for this thread around the write, and the one our
    // write raised is taken back, so that it never reaches the process. One
    // that was pending before is somebody else's and stays.
    sigset_t pipeOnly, previous, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigemptyset(&pending);
    const bool maskSet = ::pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous) == 0;
    // Asked after the block and before the first write, so a signal found here cannot come from
    // this call.
    const bool wasPending
        = maskSet && ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    int failure = 0;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Bytes written before the failure stay written; the caller learns the error but not
            // how many went out.
            failure = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (maskSet) {
        // The signal has to be taken while it is still blocked: restoring the old mask first would
        // deliver it. The zero timeout makes this a pick-up without waiting.
        if (failure == EPIPE && !wasPending) {
            const timespec zero {};
            while (::sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) { }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    if (error)
        *error = failure;
    return failure == 0;
}

int MakeWakeFd()
{
    return ::eventfd(0, EFD_CLOEXEC);
}

void RaiseWakeFd(int fd)
{
    if (fd < 0)
        return;
    const uint64_t one = 1;
    // The write adds 1 to the eventfd's counter, which makes it readable.
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

WaitResult WaitReadable(int fd, int wakeFd)
{
    for (;;) {
        struct pollfd fds[2] = { { fd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
        const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return WaitResult::Failed;
        }
        // The wake is looked at first, so a stream that always has data cannot hold up a stop. The
        // counter is not read here, so a raised descriptor ends later waits too.
        if (wakeFd >= 0 && (fds[1].revents & POLLIN))
            return WaitResult::Woken;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
            return WaitResult::Readable;
    }
}

long ReadSome(int fd, char* buffer, size_t size)
{
    const ssize_t n = ::read(fd, buffer, size);
    // An interrupted or empty non-blocking read must not look like the end of the stream, hence -1
    // and not 0.
    if (n < 0)
        return errno == EINTR || errno == EAGAIN ? -1 : 0;
    return static_cast<long>(n);
}

void CloseFd(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

const char* ErrorText(int error)
{
    return std::strerror(error);
}

} // namespace platform
