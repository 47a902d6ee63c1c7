// The diagnostic trace (startup.log next to the executable) and the
// process's standard output. Every line is on disk when its writer returns.
#pragma once

#include "Platform.h"

#include <QString>
#include <cstdint>
#include <optional>

QString AppDir(); // the home's folder of the log (the executable's when portable), with '/'
QString CacheDir(); // the home's folder of cef_userdata/ and the clearing marker, with '/'
QString ShotsDir(); // the home's default output folder, without '/'
bool IsSubProcess(); // an argument is a "--type=" switch (a browser sub-process)
bool CommandLineHas(const QString& text);
// A log that has reached this size is moved to <name>.1 (replacing the old
// one) when the next run starts, so each log keeps at most two files.
constexpr uint64_t LogRotationBytes = uint64_t(5) << 20;
void RotateLogs(); // startup.log and cef_debug.log in AppDir(), each then its owner's only

// Both write one line, into a file created readable by its owner only: the
// text with its control characters escaped (EscapeControlCharacters), so
// that one call is one line whatever an address or a page put in it, and
// with the passwords and query values of addresses masked.
void StartupLog(const QString& text); // "hh:nn:ss.zzz  " + text + LF
void FormLog(const QString& text); // "        | " + text + LF
// Line breaks, tabs and other control characters as "\n", "\r", "\t",
// "\x1b", "\u0085"; the Unicode line and paragraph separators too.
QString EscapeControlCharacters(const QString& text);
// Query values stay in the log lines (--log-full-urls, or LUMACAP_LOG_FULL_URLS=1
// in the environment): for a developer who must see the addresses whole.
// Passwords stay masked either way.
void SetLogFullUrls(bool full);
bool LogFullUrls();
// UTF-8, as passed but with CR LF line ends written as LF.
void WriteStdout(const QString& text);
void LogMemorySnapshot(const QString& tag);
QString MemorySnapshotLine(const QString& tag); // the text LogMemorySnapshot writes
// The same line from given figures; a missing part is left out whole.
QString MemorySnapshotLine(const QString& tag, const std::optional<platform::SystemMemory>& sys,
    const std::optional<platform::ProcessMemory>& proc);
