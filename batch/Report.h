// --report FILE: JSON Lines, one object per page, each written whole as its
// page ends, so that a run that is interrupted leaves a valid report of what
// finished.
#pragma once

#include "AppendFile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

enum class TPageStatus { Captured, Failed, Skipped };

// One page's line. In the file: {"address", "final_address", "output",
// "status" ("captured", "failed", "skipped"), "width", "height", "notes"
// (array of texts), "http_status", "exit_code", "error", "attempts", "ms"};
// a missing value (no image, no answer, no error) is null.
struct TReportRecord {
    QString Address;
    QString FinalAddress; // after redirects; empty when none was reached
    QString OutputPath;
    TPageStatus Status = TPageStatus::Captured;
    int Width = 0; // 0: no image
    int Height = 0;
    QStringList Notes; // the texts of the page's NOTE lines
    std::optional<int> HttpStatus;
    int ExitCode = 0; // the single run's code for this page (0, 3, 4)
    QString Error;
    int Attempts = 1; // 2 when the browser died under the first
    int64_t Milliseconds = 0;
};

// The record's line, with its LF. Passwords in addresses (and in the error
// and notes) are masked as in the log.
QByteArray ReportLine(const TReportRecord& record);

// One line of a report read back; false for one that is not such an object.
bool ParseReportLine(const QByteArray& line, TReportRecord& record);

// The records of a report file, in order; lines that do not parse (a report
// cut by a full disk, or someone's editing) are passed over. Empty when the
// file cannot be read.
std::vector<TReportRecord> ReadReport(const QString& path);

class TReportWriter {
public:
    // Opens the report afresh (an older one is emptied).
    bool Open(const QString& path, QString& reason);
    bool IsOpen() const { return FFile.IsOpen(); }
    // One write of the record's line.
    bool Write(const TReportRecord& record, QString& reason);
    void Close() { FFile.Close(); }

private:
    platform::AppendOnlyFile FFile;
};
