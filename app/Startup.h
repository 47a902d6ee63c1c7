// The program's entry and its startup sequence: trace header, help and bad
// arguments, the engine's settings, the main window, the engine's start, the
// message loop and the shutdown. Returns the process exit code.
#pragma once

#include "CaptureTypes.h"

#include <QString>

int RunStartup(int argc, char** argv);

// Trace names of the engine's status and process type; values without a
// name give "(unknown status N)" / "(unknown process type N)".
QString CefStatusName(int status);
QString ProcessTypeName(int processType);

// The text of the failure message of an engine that did not start.
QString StartupFailureText(const QString& reason);
// The same failure as one line for standard error: "lumacap: " and the reason.
QString StartupFailureLine(const QString& reason);
