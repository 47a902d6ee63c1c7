// The order of starts, the retry after the browser's death, --skip-existing.
#include "Schedule.h"
#include "SkipExisting.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(StartOrder, Table)
{
    using H = std::vector<std::optional<int>>;
    const std::pair<H, std::vector<int>> rows[] = {
        { {}, {} },
        { { std::nullopt, std::nullopt, std::nullopt }, { 0, 1, 2 } }, // the list order
        { { 100, 3000, 900 }, { 1, 2, 0 } }, // tallest first
        { { 500, 500, 800, 500 }, { 2, 0, 1, 3 } }, // equal heights keep the list order
        // Unknown heights count as the median of the known ones (900).
        { { std::nullopt, 100, 3000, 900, std::nullopt }, { 2, 0, 3, 4, 1 } },
    };
    for (const auto& [heights, order] : rows)
        EXPECT_EQ(StartOrder(heights), order);
}

TEST(TakeAgain, OnlyAfterTheBrowserDiedAndOnce)
{
    EXPECT_TRUE(TakeAgain(TPageEnd::BrowserEnded, 1));
    EXPECT_FALSE(TakeAgain(TPageEnd::BrowserEnded, 2));
    EXPECT_FALSE(TakeAgain(TPageEnd::Failed, 1)); // a page that fails alone is not taken again
    EXPECT_FALSE(TakeAgain(TPageEnd::Captured, 1));
}

TEST(PageQueue, BrowserDeathTakesUnfinishedPagesAgainFirst)
{
    TPageQueue queue({ 3, 1, 0, 2, 4 });
    EXPECT_EQ(queue.Next(), 3);
    EXPECT_EQ(queue.Next(), 1);
    EXPECT_EQ(queue.Next(), 0);
    EXPECT_EQ(queue.Running(), 3);
    EXPECT_FALSE(queue.Ended(1, TPageEnd::Captured));
    // The browser dies under 3 and 0 (reported in any order).
    EXPECT_TRUE(queue.Ended(0, TPageEnd::BrowserEnded));
    EXPECT_TRUE(queue.Ended(3, TPageEnd::BrowserEnded));
    EXPECT_EQ(queue.Waiting(), 4);
    // They start again before the rest, in their start order.
    EXPECT_EQ(queue.Next(), 3);
    EXPECT_EQ(queue.Next(), 0);
    EXPECT_EQ(queue.Attempts(3), 2);
    EXPECT_EQ(queue.Next(), 2);
    // A second death of the browser under one of them ends it.
    EXPECT_FALSE(queue.Ended(3, TPageEnd::BrowserEnded));
    EXPECT_FALSE(queue.Ended(2, TPageEnd::Failed));
    EXPECT_FALSE(queue.Finished());
    EXPECT_EQ(queue.Next(), 4);
    EXPECT_EQ(queue.Next(), std::nullopt);
    EXPECT_FALSE(queue.Ended(0, TPageEnd::Captured));
    EXPECT_FALSE(queue.Ended(4, TPageEnd::Captured));
    EXPECT_TRUE(queue.Finished());
    EXPECT_EQ(queue.Attempts(4), 1);
}

TEST(PageQueue, StopStartsNothingMore)
{
    TPageQueue queue({ 0, 1, 2 });
    EXPECT_EQ(queue.Next(), 0);
    queue.Stop();
    EXPECT_EQ(queue.Next(), std::nullopt);
    EXPECT_FALSE(queue.Finished()); // page 0 still runs
    EXPECT_FALSE(queue.Ended(0, TPageEnd::BrowserEnded)); // not taken again once stopped
    EXPECT_TRUE(queue.Finished());
    EXPECT_EQ(queue.Waiting(), 2);
}

TEST(SkipExisting, OnlyANonEmptyRegularFile)
{
    QTemporaryDir dir;
    const QString full = dir.filePath("full.png"), empty = dir.filePath("empty.png"),
                  link = dir.filePath("link.png");
    QFile file(full);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("png");
    file.close();
    QFile(empty).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(full, link));
    const std::pair<QString, bool> rows[] = {
        { full, true },
        { link, true },
        { empty, false }, // a claimed name whose run ended before its write
        { dir.path(), false }, // a folder is no image
        { dir.filePath("missing.png"), false },
    };
    for (const auto& [path, skip] : rows) {
        EXPECT_EQ(SkipPage(true, LookAtOutput(path)), skip) << path.toStdString();
        EXPECT_FALSE(SkipPage(false, LookAtOutput(path)));
    }
}

} // namespace
