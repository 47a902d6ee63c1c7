// Shared records and small operations used across the program.
#pragma once

#include "Address.h"
#include "BatchOptions.h"
#include "CaptureTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

// args excludes the program itself (argument 0). False for bad arguments,
// with why (when given) naming the first of them for the terminal. An address
// without --shot is the window's first page: Url is set, AutoMode stays false.
// The single run: an option of a run of many pages (or more than one address
// after --shot) is a bad argument here.
bool ParseCommandLine(TShotOptions& options, const QStringList& args, QString* why = nullptr);
// Both kinds of run: options gets what applies to every page (its Url is the
// first address of --shot), batch the pages and the options of many; a run
// is a batch when batch.IsBatch(). "--shot <url> <url>..." takes addresses up
// to the next argument that starts with "-"; a later --shot starts the list
// anew. --list alone makes the run automated. --out with a batch is a bad
// argument.
bool ParseCommandLine(
    TShotOptions& options, TBatchOptions& batch, const QStringList& args, QString* why = nullptr);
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
// True when one of the arguments is exactly "--help" or "-h".
bool IsHelpRequest(const QStringList& args);
// True when one of the arguments is exactly "--version".
bool IsVersionRequest(const QStringList& args);
// "lumacap 1.0": what --version prints.
QByteArray VersionText();

QByteArray UsageText();
void PrintUsage();
