// Shared records and small operations used across the program.
#pragma once

#include "Address.h"
#include "CaptureTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

// args excludes the program itself (argument 0).
bool ParseCommandLine(TShotOptions& options, const QStringList& args);
// The switches that reach the browser and the window, read as whole
// arguments: an address or a file name that merely contains "--no-sandbox"
// must not turn the browser's sandbox off.
struct TProcessSwitches {
    bool SingleProcess = false;
    bool MultiProcess = false;
    bool NoSandbox = false;
    bool HideWindow = false;
};
TProcessSwitches ReadProcessSwitches(const QStringList& args);
// True when one of the arguments is exactly "--help", "-h" or "/?".
bool IsHelpRequest(const QStringList& args);

QByteArray UsageText();
void PrintUsage();
