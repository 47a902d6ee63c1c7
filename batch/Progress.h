// The progress of a run of many pages, as one line on standard error that is
// rewritten in place, shown only to a person at a terminal.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

struct TProgress {
    int Total = 0; // pages of this run (of this shard)
    int Done = 0; // ended, however: captured, failed or skipped
    int Failed = 0;
    int Skipped = 0;
    int64_t ElapsedMs = 0; // since the first page started
};

// "12/40 done, 1 failed, 8.5 pages/min, 3:20 left". The rate counts the
// pages that were taken (not the skipped ones); the time left is the pages
// still to do at that rate, "--:--" until a page has ended.
QByteArray FormatProgress(const TProgress& progress);

// The text to write: carriage return, clear to the end of the line, the line
// (no line end, so that the next one takes its place).
QByteArray ProgressLine(const TProgress& progress);
// Clears the line, before other output and at the end of the run.
QByteArray ClearProgressLine();

// Only a terminal that understands the clear (not TERM=dumb) gets the line.
bool ShowProgress(bool stderrIsTerminal, const QString& term);
// ShowProgress for this process's standard error and TERM.
bool StderrShowsProgress();
