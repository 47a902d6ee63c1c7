// The browsers of a batch: each page goes to the browser with the fewest
// pages, the browsers past the first start on their first page, and a
// browser that ends under its pages takes only those with it: they are taken
// again, it is started again once they have ended, and the others go on.
#include "BatchItems.h"
#include "BatchRun.h"
#include "FakeChromium.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <vector>

namespace {

class BatchBrowsersTest : public ::testing::Test {
protected:
    struct Made {
        FakeChromium* Page;
        int Browser;
    };

    // A batch of count pages at jobs at once over browsers, started.
    void Start(int jobs, int count, int browsers)
    {
        const TTestBatch batch = TestBatch(count, dir);
        TBatchServices services;
        services.Session.Log = [this](const QString& line) { log << line; };
        services.Session.TickCount = [] { return 0u; };
        services.Browsers = browsers;
        services.CreateChromium = [this](int browser, QObject* owner) {
            made.push_back({ new FakeChromium(owner), browser });
            return made.back().Page;
        };
        services.BrowserAlive = [this](int browser) { return !dead[browser]; };
        services.StartBrowser = [this](int browser) {
            ++starts[browser];
            dead[browser] = false;
            return !refuse[browser];
        };
        TShotOptions options;
        options.AutoMode = true;
        run = std::make_unique<TBatchRun>(options, batch.Items, batch.Order, jobs, services);
        QObject::connect(run.get(), &TBatchRun::PageDone,
            [this](const TBatchItem& item, const TPageOutcome&, int attempts) {
                done[item.Index] = attempts;
            });
        run->Start();
    }
    // The browsers of the pages made so far, in the order they were made.
    std::vector<int> Browsers() const
    {
        std::vector<int> out;
        for (const Made& m : made)
            out.push_back(m.Browser);
        return out;
    }
    // The page made n-th fails as a page of an ended browser does.
    void EndUnder(size_t n)
    {
        EndUnderNoLoop(n);
        QCoreApplication::sendPostedEvents();
    }
    // The end as the browser's messages tell it, before the loop runs again.
    void EndUnderNoLoop(size_t n)
    {
        made[n].Page->AfterCreated();
        made[n].Page->RenderProcessTerminated();
    }

    QTemporaryDir dir;
    std::vector<Made> made;
    std::map<int, bool> dead; // browsers that have ended
    std::map<int, bool> refuse; // browsers that do not start
    std::map<int, int> starts; // StartBrowser calls, by browser
    std::map<int, int> done; // page -> its attempts, once reported
    QStringList log;
    std::unique_ptr<TBatchRun> run;
};

TEST_F(BatchBrowsersTest, APageGoesToTheBrowserWithTheFewestPages)
{
    Start(4, 8, 2);
    // 0 runs already; 1 starts on its first page.
    EXPECT_EQ(Browsers(), (std::vector<int> { 0, 1, 0, 1 }));
    EXPECT_EQ(starts, (std::map<int, int> { { 1, 1 } }));

    // A page of browser 1 ends (its renderer, not the browser): the next page takes its place.
    EndUnder(1);
    EXPECT_EQ(done[1], 1);
    ASSERT_EQ(made.size(), 5u);
    EXPECT_EQ(made[4].Browser, 1);
    EXPECT_EQ(starts[1], 1);
}

TEST_F(BatchBrowsersTest, ABrowserThatEndsTakesOnlyItsOwnPagesWithIt)
{
    Start(4, 8, 2);
    ASSERT_EQ(Browsers(), (std::vector<int> { 0, 1, 0, 1 }));
    dead[1] = true;
    EndUnder(1);
    // Taken again at once by the browser that runs; the ended one takes
    // nothing until its last page has ended too.
    EXPECT_TRUE(done.empty());
    ASSERT_EQ(made.size(), 5u);
    EXPECT_EQ(made[4].Browser, 0);
    EXPECT_EQ(starts[1], 1);
    // Not from inside the ended browser's messages: the restart replaces
    // the connection they come from.
    EndUnderNoLoop(3);
    EXPECT_EQ(starts[1], 1);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(starts[1], 2) << "started again once its last page ended";
    EXPECT_EQ(made.back().Browser, 1);
    EXPECT_EQ(made.size(), 6u);
    // Browser 0's pages went on untouched, and those taken again are on their second attempt.
    EXPECT_EQ(made[0].Page->closeBrowserCalls.size(), 0u);
    EXPECT_EQ(made[2].Page->closeBrowserCalls.size(), 0u);
    EXPECT_EQ(log.filter(QStringLiteral("(attempt 2)")).size(), 2);
    EXPECT_EQ(log.filter(QStringLiteral("Batch: browser 2 ended under page 2")).size(), 1);
    EXPECT_TRUE(done.empty());
}

TEST_F(BatchBrowsersTest, ABrowserThatDoesNotStartLeavesItsPagesToTheOthers)
{
    refuse[1] = true;
    Start(4, 8, 2);
    // Browser 1 is asked once; every page goes to browser 0.
    EXPECT_EQ(Browsers(), (std::vector<int> { 0, 0, 0, 0 }));
    EXPECT_EQ(starts[1], 1);
    EndUnder(0);
    EXPECT_EQ(starts[1], 1);
    EXPECT_EQ(made.back().Browser, 0);

    // When the last one ends and cannot be started again, the rest fail with the reason.
    run.reset();
    made.clear();
    done.clear();
    refuse[0] = true;
    Start(2, 4, 2);
    ASSERT_EQ(Browsers(), (std::vector<int> { 0, 0 }));
    dead[0] = true;
    EndUnder(0);
    EndUnder(1);
    EXPECT_EQ(done.size(), 4u);
    EXPECT_EQ(run->Failed(), 4);
    EXPECT_EQ(run->Running(), 0);
}

} // namespace
