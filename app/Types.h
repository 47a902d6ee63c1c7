// Shared records and small operations used across the program.
#pragma once

#include "CaptureTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

// args excludes the program itself (argument 0).
bool ParseCommandLine(TShotOptions& options, const QStringList& args);
// Why an output path cannot be used as given (empty when it can): a control
// character (a line break, a tab, an escape) would split or garble the
// "OK <path>" line that scripts read.
QString OutPathError(const QString& path);
// The switches that reach the browser and the window, read as whole
// arguments: an address or a file name that merely contains "--no-sandbox"
// must not turn the browser's sandbox off.
struct TProcessSwitches {
    bool SingleProcess = false;
    bool MultiProcess = false;
    bool NoSandbox = false;
    bool HideWindow = false;
    bool LogFullUrls = false; // --log-full-urls: query values stay in the log
    QStringList FileAccessDirs; // --allow-file-access <dir>, each as given
};
TProcessSwitches ReadProcessSwitches(const QStringList& args);
// True when one of the arguments is exactly "--help", "-h" or "/?".
bool IsHelpRequest(const QStringList& args);
QString NormalizeUrl(const QString& text);
// False for a completed address whose host or port cannot be one.
bool IsValidAddress(const QString& url);

QByteArray UsageText();
void PrintUsage();
