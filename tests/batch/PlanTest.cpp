// Shards, the number of pages at once, and the plan of a run that ties the
// list, the names, the shard and the order together.
#include "BatchPlan.h"
#include "Jobs.h"
#include "Machine.h"
#include "OutputNames.h"
#include "Platform.h"
#include "TestPng.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(ShardSpec, Table)
{
    struct Row {
        const char* text;
        bool ok = false, fromJob = false;
        int index = 0, count = 0;
    } rows[] = {
        { "1/1", true, false, 1, 1 },
        { "2/3", true, false, 2, 3 },
        { "3/3", true, false, 3, 3 },
        { "auto/4", true, true, 0, 4 },
        { "100000/100000", true, false, 100000, 100000 },
        { "0/3", false, false, 0, 0 }, // K counts from 1
        { "4/3", false, false, 0, 0 },
        { "1/0", false, false, 0, 0 },
        { "1/100001", false, false, 0, 0 },
        { "-1/3", false, false, 0, 0 },
        { "+1/3", false, false, 0, 0 },
        { "01/3", false, false, 0, 0 },
        { " 1/3", false, false, 0, 0 },
        { "1/3 ", false, false, 0, 0 },
        { "1", false, false, 0, 0 },
        { "1/", false, false, 0, 0 },
        { "/3", false, false, 0, 0 },
        { "1/2/3", false, false, 0, 0 },
        { "auto", false, false, 0, 0 },
        { "AUTO/3", false, false, 0, 0 },
        { "auto/0", false, false, 0, 0 },
        { "\xd9\xa1/3", false, false, 0, 0 }, // an Arabic digit
        { "", false, false, 0, 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        TShardSpec spec;
        ASSERT_EQ(ParseShardSpec(QString::fromUtf8(row.text), spec), row.ok);
        if (!row.ok) {
            EXPECT_FALSE(spec.Set); // a bad value leaves the record
            continue;
        }
        EXPECT_TRUE(spec.Set);
        EXPECT_EQ(spec.FromJobIndex, row.fromJob);
        EXPECT_EQ(spec.Index, row.index);
        EXPECT_EQ(spec.Count, row.count);
    }
}

TEST(ShardSpec, IndexFromJobCompletionIndex)
{
    TShardSpec spec;
    ASSERT_TRUE(ParseShardSpec("auto/4", spec));
    int index = 0;
    QString error;
    EXPECT_TRUE(ResolveShardIndex(spec, "0", index, error));
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(ResolveShardIndex(spec, "3", index, error));
    EXPECT_EQ(index, 4);
    EXPECT_FALSE(ResolveShardIndex(spec, "4", index, error));
    EXPECT_EQ(error, "--shard auto/4: JOB_COMPLETION_INDEX is \"4\", not a number from 0 to 3");
    EXPECT_FALSE(ResolveShardIndex(spec, "x", index, error));
    EXPECT_FALSE(ResolveShardIndex(spec, "", index, error));
    EXPECT_FALSE(ResolveShardIndex(spec, QString(), index, error));
    EXPECT_EQ(error, "--shard auto/4: JOB_COMPLETION_INDEX is not set");

    ASSERT_TRUE(ParseShardSpec("2/4", spec));
    EXPECT_TRUE(ResolveShardIndex(spec, QString(), index, error)); // the variable does not matter
    EXPECT_EQ(index, 2);
}

TEST(DefaultJobs, Table)
{
    constexpr uint64_t MiB = 1024 * 1024;
    struct Row {
        int cores;
        std::optional<uint64_t> memory;
        int jobs;
    } rows[] = {
        { 16, 32000 * MiB, 8 }, // the cap
        { 8, 32000 * MiB, 4 }, // half the cores
        { 15, 32000 * MiB, 7 },
        { 16, 2000 * MiB, 3 }, // the memory
        { 16, 599 * MiB, 1 }, // never less than one
        { 1, 32000 * MiB, 1 },
        { 0, 0, 1 },
        { 64, std::nullopt, 8 }, // no memory figure: the cores decide
        { 6, std::nullopt, 3 },
    };
    for (const Row& row : rows)
        EXPECT_EQ(DefaultJobs(row.cores, row.memory), row.jobs)
            << row.cores << " cores, " << row.memory.value_or(0) / MiB << " MiB";
}

// What this process may use: no more than the machine has.
TEST(DefaultJobs, ThisMachine)
{
    const int cores = platform::UsableCores();
    EXPECT_GE(cores, 1);
    EXPECT_LE(cores, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    const auto memory = platform::UsableMemory();
    const auto system = platform::QuerySystemMemory();
    ASSERT_TRUE(memory.has_value());
    if (system) {
        EXPECT_LE(*memory, system->total);
    }
    const int jobs = DefaultJobsHere();
    EXPECT_GE(jobs, 1);
    EXPECT_LE(jobs, kMaxDefaultJobs);
}

class PlanFixture : public ::testing::Test {
protected:
    QString WriteList(const QByteArray& text)
    {
        const QString path = FDir.filePath("urls.txt");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }
    QString Out() const { return FDir.filePath("out"); }

    QTemporaryDir FDir;
};

// N shards of one list take every page exactly once, with the file the whole
// list's plan gives it, for many list lengths and shard counts.
TEST_F(PlanFixture, ShardsTakeEveryPageOnce)
{
    for (int pages : { 1, 2, 7, 40, 101 }) {
        QByteArray text = "# pages\n";
        for (int i = 0; i < pages; ++i)
            text += (i % 5 == 0 ? "same.org/\n" : "p" + QByteArray::number(i) + ".org/x\n");
        TBatchOptions options;
        options.ListPath = WriteList(text);
        TBatchPlan whole;
        QString error;
        ASSERT_TRUE(BuildBatchPlan(options, Out(), QString(), whole, error)) << error.toStdString();
        ASSERT_EQ(static_cast<int>(whole.Pages.size()), pages);

        for (int n = 1; n <= 12; ++n) {
            SCOPED_TRACE(QStringLiteral("%1 pages, %2 shards").arg(pages).arg(n).toStdString());
            QList<int> taken(pages, 0);
            for (int k = 1; k <= n; ++k) {
                options.Shard = TShardSpec { true, false, k, n };
                TBatchPlan shard;
                ASSERT_TRUE(BuildBatchPlan(options, Out(), QString(), shard, error));
                EXPECT_EQ(shard.ListSize, pages);
                // Shards differ in size by one page at most.
                EXPECT_LE(std::abs(static_cast<int>(shard.Pages.size()) - pages / n), 1);
                for (const TPlannedPage& p : shard.Pages) {
                    ++taken[p.ListIndex];
                    EXPECT_EQ(p.Url, whole.Pages[p.ListIndex].Url);
                    EXPECT_EQ(p.OutPath, whole.Pages[p.ListIndex].OutPath);
                }
            }
            EXPECT_EQ(taken, QList<int>(pages, 1));
        }
    }
}

TEST_F(PlanFixture, AutoShardAndErrors)
{
    TBatchOptions options;
    options.ListPath = WriteList("a.org\nb.org\nc.org\n");
    ASSERT_TRUE(ParseShardSpec("auto/2", options.Shard));
    TBatchPlan plan;
    QString error;
    ASSERT_TRUE(BuildBatchPlan(options, Out(), "1", plan, error));
    EXPECT_EQ(plan.ShardIndex, 2);
    ASSERT_EQ(plan.Pages.size(), 1u);
    EXPECT_EQ(plan.Pages[0].Url, "https://b.org");
    EXPECT_FALSE(BuildBatchPlan(options, Out(), QString(), plan, error));
    EXPECT_EQ(error, "--shard auto/2: JOB_COMPLETION_INDEX is not set");

    options.Shard = {};
    options.ListPath = WriteList("a.org x.png\nb.org x.png\n");
    EXPECT_FALSE(BuildBatchPlan(options, Out(), QString(), plan, error));
    EXPECT_EQ(error, options.ListPath + ": line 2: the output path \"x.png\" is line 1's as well");

    // The folders of the files are made before the first page.
    options.ListPath = WriteList("a.org deep/er/a.png\nb.org\n");
    ASSERT_TRUE(BuildBatchPlan(options, Out(), QString(), plan, error));
    ASSERT_TRUE(MakeOutputFolders(plan, error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(Out() + "/deep/er").isDir());
    QFile(FDir.filePath("file")).open(QIODevice::WriteOnly);
    plan.OutDir = FDir.filePath("file/sub");
    EXPECT_FALSE(MakeOutputFolders(plan, error));
    EXPECT_EQ(error, FDir.filePath("file/sub") + ": the folder cannot be made");
}

// The tallest pages start first: heights come from the images of an earlier
// run in the folder, else from its report; --jobs never exceeds the pages.
TEST_F(PlanFixture, OrderFromEarlierRun)
{
    ASSERT_TRUE(QDir().mkpath(Out()));
    TBatchOptions options;
    options.ListPath = WriteList("short.org\nunknown.org\ntall.org\nreported.org\n");
    options.OutDir = Out();
    options.ReportPath = FDir.filePath("report.jsonl");
    options.Jobs = 8;
    auto save = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    save(QDir(Out()).filePath("short.org.png"), SolidPng(10, 200, qRgb(1, 2, 3)));
    save(QDir(Out()).filePath("tall.org.png"), SolidPng(10, 3000, qRgb(1, 2, 3)));
    save(options.ReportPath,
        "{\"address\":\"https://reported.org\",\"output\":\""
            + QDir(Out()).filePath("reported.org.png").toUtf8()
            + "\",\"status\":\"captured\",\"width\":1440,\"height\":1200,\"notes\":[\"cut\"]}\n"
              "{\"address\":\"broken");

    TBatchPlan plan;
    QString error;
    ASSERT_TRUE(BuildBatchPlan(options, "unused", QString(), plan, error)) << error.toStdString();
    ASSERT_EQ(plan.Pages.size(), 4u);
    EXPECT_EQ(plan.Pages[0].KnownHeight, 200);
    EXPECT_EQ(plan.Pages[1].KnownHeight, std::nullopt);
    EXPECT_EQ(plan.Pages[2].KnownHeight, 3000);
    EXPECT_EQ(plan.Pages[3].KnownHeight, 1200);
    ASSERT_TRUE(plan.Pages[3].Previous.has_value());
    EXPECT_EQ(plan.Pages[3].Previous->Notes, QStringList { "cut" });
    // The unknown page counts as the median (1200), in list order with its equal.
    EXPECT_EQ(plan.Order, (std::vector<int> { 2, 1, 3, 0 }));
    EXPECT_EQ(plan.Jobs, 4);
    EXPECT_EQ(plan.OutDir, Out());

    const TReportRecord skipped = SkippedRecord(plan.Pages[2]);
    EXPECT_EQ(skipped.Status, TPageStatus::Skipped);
    EXPECT_EQ(skipped.Address, "https://tall.org");
    EXPECT_EQ(skipped.Width, 10);
    EXPECT_EQ(skipped.Height, 3000);
}

} // namespace
