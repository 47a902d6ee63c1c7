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

// Both write the line with passwords in addresses masked, into a file
// created readable by its owner only.
void StartupLog(const QString& text); // "hh:nn:ss.zzz  " + text + CR LF
void FormLog(const QString& text); // "        | " + text + CR LF
void WriteStdout(const QString& text); // UTF-8, exactly as passed
void LogMemorySnapshot(const QString& tag);
QString MemorySnapshotLine(const QString& tag); // the text LogMemorySnapshot writes
// The same line from given figures; a missing part is left out whole.
QString MemorySnapshotLine(const QString& tag, const std::optional<platform::SystemMemory>& sys,
    const std::optional<platform::ProcessMemory>& proc);
