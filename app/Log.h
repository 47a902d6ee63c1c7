// The diagnostic trace (startup.log next to the executable) and the
// process's standard output. Every line is on disk when its writer returns.
#pragma once

#include <QString>
#include <cstdint>

QString AppDir();          // the executable's folder, with its trailing '/'
bool IsSubProcess();       // the raw command line contains "--type="
bool CommandLineHas(const QString& text);

void StartupLog(const QString& text); // "hh:nn:ss.zzz  " + text + CR LF
void FormLog(const QString& text);    // "        | " + text + CR LF
void WriteStdout(const QString& text); // UTF-8, exactly as passed
void LogMemorySnapshot(const QString& tag);
QString MemorySnapshotLine(const QString& tag); // the text LogMemorySnapshot writes

QString PtrHex(const void* p);
QString PtrHex(uintptr_t value);
