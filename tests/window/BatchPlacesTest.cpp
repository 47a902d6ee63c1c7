// The places of a batch: `jobs` pages work at once, and a page that waits out
// a fixed pause (here the settle wait after its load) leaves its place to the
// next one, up to half as many pages again open.
#include "BatchItems.h"
#include "BatchRun.h"
#include "FakeChromium.h"

#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

class BatchPlacesTest : public ::testing::Test {
protected:
    // A batch of count pages at jobs at once, started: its first pages are
    // being created.
    void Start(int jobs, int count)
    {
        const TTestBatch batch = TestBatch(count, dir);
        TBatchServices services;
        services.Session.Log = [](const QString&) {};
        services.Session.TickCount = [] { return 0u; };
        services.CreateChromium = [this](int, QObject* owner) {
            pages.push_back(new FakeChromium(owner));
            return pages.back();
        };
        services.BrowserAlive = [](int) { return true; };
        TShotOptions options; // the default 1500 ms settle wait after each load
        options.AutoMode = true;
        run = std::make_unique<TBatchRun>(options, batch.Items, batch.Order, jobs, services);
        run->Start();
    }
    // Page i is up and has loaded: it waits out its settle wait.
    void Load(size_t i)
    {
        pages[i]->AfterCreated();
        pages[i]->LoadEnd(QStringLiteral("http://127.0.0.1:8000/p%1").arg(i));
    }
    void WatchTick()
    {
        QTimer* watch = run->findChild<QTimer*>(QStringLiteral("tmrBatchPauses"));
        ASSERT_NE(watch, nullptr);
        EXPECT_TRUE(watch->isActive());
        QMetaObject::invokeMethod(watch, "timeout");
    }

    QTemporaryDir dir;
    std::vector<FakeChromium*> pages; // in the order they were created
    std::unique_ptr<TBatchRun> run;
};

TEST_F(BatchPlacesTest, PagesInTheirPauseLetMoreStartUpToHalfAsManyAgain)
{
    struct Case {
        int jobs;
        int mostOpen;
    };
    for (const Case c : { Case { 1, 1 }, Case { 2, 3 }, Case { 4, 6 }, Case { 8, 12 } }) {
        SCOPED_TRACE(c.jobs);
        pages.clear();
        Start(c.jobs, 20);
        ASSERT_EQ(static_cast<int>(pages.size()), c.jobs);
        // Loading pages hold their places: nothing more starts.
        WatchTick();
        EXPECT_EQ(static_cast<int>(pages.size()), c.jobs);
        EXPECT_EQ(run->Busy(), c.jobs);

        for (size_t i = 0; i < pages.size(); ++i)
            Load(i);
        EXPECT_EQ(run->Busy(), 0);
        WatchTick();
        EXPECT_EQ(static_cast<int>(pages.size()), c.mostOpen);
        EXPECT_EQ(run->Running(), c.mostOpen);

        // The pages started meanwhile go into their pause as well: the bound holds.
        for (size_t i = static_cast<size_t>(c.jobs); i < pages.size(); ++i)
            Load(i);
        WatchTick();
        EXPECT_EQ(run->Running(), c.mostOpen);
        run.reset();
    }
}

TEST_F(BatchPlacesTest, NoPageStartsInAPauseOnceTheRunIsClosed)
{
    Start(2, 6);
    Load(0);
    Load(1);
    run->Close();
    QMetaObject::invokeMethod(run->findChild<QTimer*>(QStringLiteral("tmrBatchPauses")), "timeout");
    EXPECT_EQ(pages.size(), 2u);
}

} // namespace
