// What the command line asks of a run of many pages. Every option of a single
// run (the TShotOptions) applies to each page as well.
#pragma once

#include <QString>
#include <QStringList>

// --shard K/N: the K-th of N parts of the list (K from 1), or "auto/N", where
// K is JOB_COMPLETION_INDEX + 1 (the index of a pod of an Indexed Job).
struct TShardSpec {
    bool Set = false;
    bool FromJobIndex = false;
    int Index = 1;
    int Count = 1;
};

// The largest N of --shard.
constexpr int kMaxShards = 100000;

// "K/N" with 1 <= K <= N <= kMaxShards, or "auto/N"; digits only, no blanks.
bool ParseShardSpec(const QString& text, TShardSpec& spec);

// The K of spec: its own, or jobIndex + 1, where jobIndex is the text of
// JOB_COMPLETION_INDEX (null when the variable is not set). False with the
// reason when that text is missing, not a number, or N or more.
bool ResolveShardIndex(const TShardSpec& spec, const QString& jobIndex, int& index, QString& error);

// The largest --jobs.
constexpr int kMaxJobs = 64;

struct TBatchOptions {
    // Every address of --shot, completed with NormalizeUrl, in order.
    QStringList Urls;
    QString ListPath; // --list; "-" is standard input
    QString OutDir; // --out-dir; empty: the default folder of the shots
    int Jobs = 0; // --jobs; 0: DefaultJobs for this machine
    QString ReportPath; // --report
    bool SkipExisting = false;
    bool Gallery = false;
    TShardSpec Shard;

    // A run of many pages: more than one address, a list, or any option of
    // this record. One address without them is the single run of old.
    bool IsBatch() const
    {
        return Urls.size() > 1 || !ListPath.isEmpty() || !OutDir.isEmpty() || Jobs > 0
            || !ReportPath.isEmpty() || SkipExisting || Gallery || Shard.Set;
    }
};

// Whether the page at listIndex (0-based, among all the addresses of the run,
// in their order) belongs to shard index of count: the pages go round, the
// first to shard 1, the second to shard 2, ..., so that every shard gets a
// fair share of each part of the list and adding pages at its end moves none.
inline bool InShard(int listIndex, int index, int count)
{
    return count <= 1 || listIndex % count == index - 1;
}
