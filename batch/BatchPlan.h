// Everything a run of many pages decides before its first page starts: the
// pages (the command line's, then the list's), the file of each, this
// shard's part of them, the order of starts and the number at once.
#pragma once

#include "AddressList.h"
#include "BatchOptions.h"
#include "Report.h"

#include <QString>
#include <optional>
#include <vector>

struct TPlannedPage {
    int ListIndex = 0; // place among all the addresses of the run, from 0
    int Line = 0; // line of the list; 0 for an address of the command line
    QString Url;
    QString OutPath;
    // The height of the image already at OutPath, or else the one a report
    // of an earlier run (the same --report file) gives for that file.
    std::optional<int> KnownHeight;
    // That earlier run's record of the file, if any.
    std::optional<TReportRecord> Previous;
};

struct TBatchPlan {
    QString OutDir;
    int ListSize = 0; // addresses of the whole run, before the shard
    int ShardIndex = 1;
    int ShardCount = 1;
    std::vector<TPlannedPage> Pages; // this shard's, in list order
    std::vector<int> Order; // indices into Pages, in start order
    int Jobs = 1; // pages at once: --jobs or DefaultJobsHere, at most the pages
};

// The text of JOB_COMPLETION_INDEX, null when it is not set.
QString JobIndexFromEnvironment();

// defaultOutDir is used without --out-dir. Reads the list and the report of
// an earlier run (so call it before the report is opened afresh), and the
// headers of the images already there. False with the error text (for
// "lumacap: <error>" and exit code 2) on a bad list, a bad address, two list
// lines with one output path, or a shard index that cannot be had.
bool BuildBatchPlan(const TBatchOptions& options, const QString& defaultOutDir,
    const QString& jobIndex, TBatchPlan& plan, QString& error);

// Makes the output folder and the folder of every page's file (list lines may
// name subfolders), with the umask's mode. False with the folder and the
// reason of the first that cannot be made.
bool MakeOutputFolders(const TBatchPlan& plan, QString& error);

// The report's record of a page left out by --skip-existing: the address,
// the file and its size, and the notes an earlier report gave it.
TReportRecord SkippedRecord(const TPlannedPage& page);
