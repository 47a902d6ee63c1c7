// Shared records and small operations used across the program.
#pragma once

#include "CaptureTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

// args excludes the program itself (argument 0). False for bad arguments,
// with why (when given) naming the first of them for the terminal. An address
// without --shot is the window's first page: Url is set, AutoMode stays false.
bool ParseCommandLine(TShotOptions& options, const QStringList& args, QString* why = nullptr);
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
// True when one of the arguments is exactly "--help" or "-h".
bool IsHelpRequest(const QStringList& args);
// True when one of the arguments is exactly "--version".
bool IsVersionRequest(const QStringList& args);
// "lumacap 1.0": what --version prints.
QByteArray VersionText();
QString NormalizeUrl(const QString& text);
// False for a completed address whose host or port cannot be one.
bool IsValidAddress(const QString& url);

QByteArray UsageText();
void PrintUsage();
