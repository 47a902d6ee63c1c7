// The end signals through a self-pipe.
#include "Signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kEndSignals[] = { SIGTERM, SIGINT, SIGHUP };

int gSignalPipe[2] = { -1, -1 };
volatile sig_atomic_t gEndingSignal = 0;

void OnEndSignal(int sig)
{
    // The handler can interrupt code between a failed call and its look at errno. The write below
    // may change errno, so the old value is put back before returning.
    const int saved = errno;
    gEndingSignal = sig;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // A full pipe already holds enough to wake the reader: the byte may go.
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

void SetEndSignalAction(void (*handler)(int), int flags)
{
    struct sigaction sa { };
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;
    for (int sig : kEndSignals)
        ::sigaction(sig, &sa, nullptr);
}

} // namespace

int InstallEndSignals()
{
    // The pipe is made before the handlers are set, so OnEndSignal has a descriptor to write to
    // from its first run. O_NONBLOCK covers both ends: neither the handler on a full pipe nor
    // TakeEndSignal on an empty one waits.
    if (gSignalPipe[0] < 0 && ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gSignalPipe[0] = gSignalPipe[1] = -1;
        return -1;
    }
    SetEndSignalAction(OnEndSignal, SA_RESTART);
    return gSignalPipe[0];
}

int TakeEndSignal()
{
    if (gSignalPipe[0] < 0)
        return 0;
    unsigned char byte = 0;
    ssize_t n;
    do
        n = ::read(gSignalPipe[0], &byte, 1);
    while (n < 0 && errno == EINTR);
    // An empty pipe makes read fail with EAGAIN, which ends the loop and gives 0; a caught SIGTERM
    // gives its byte, 15.
    return n == 1 ? byte : 0;
}

int EndingSignal()
{
    return gEndingSignal;
}

void RestoreEndSignals()
{
    SetEndSignalAction(SIG_DFL, 0);
}

std::string EndSignalName(int sig)
{
    switch (sig) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(sig);
    }
}

} // namespace platform
