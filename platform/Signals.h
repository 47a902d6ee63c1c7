// The signals that ask the process to end (SIGTERM, SIGINT, SIGHUP). Their
// handler only records the signal and writes its number as one byte to a
// pipe; the program's event loop watches the pipe's read end and ends in its
// own order, so that nothing unsafe ever runs inside the handler.
#pragma once

#include <string>

namespace platform {

// Installs the handler for the end signals. Returns the read end of the pipe
// to watch (non-blocking), or -1 when no pipe could be made; the signals then
// keep their default action. Calling it again returns the same pipe.
int InstallEndSignals();

// The next end signal caught and not yet taken, 0 when none waits. Never blocks.
int TakeEndSignal();

// The last end signal caught, 0 while none has come.
int EndingSignal();

// The end signals end the process the ordinary way again.
void RestoreEndSignals();

// "SIGTERM", "SIGINT", "SIGHUP", or "signal N" for any other number.
std::string EndSignalName(int sig);

} // namespace platform
