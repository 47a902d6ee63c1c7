// Closing: the window hides at once, the browser is asked to close, and the
// window closes when it reports back, when the watchdog runs out, or at once.
#include "WindowFixture.h"

#include <QCoreApplication>

namespace {

const QString kPage = QStringLiteral("http://127.0.0.1:8000/a.html");

class CloseSequenceTest : public WindowTest {
protected:
    // Where a capture of the viewport stands when the close request comes.
    enum class Busy {
        Settling, // counting down the settle wait
        Capturing, // the screenshot asked for, no reply yet
        Grace, // a reply without data came: inside the grace window
        FullSize, // a full-page capture re-laying out at full size, no reply yet
    };

    // A shown window with a live browser, in the middle of a capture.
    TMainForm& BusyForm(Busy busy)
    {
        TMainForm& f = ShowForm(0);
        chromium->AfterCreated();
        chkFullPage()->setChecked(busy == Busy::FullSize);
        edtUrl()->setText(kPage);
        edtWait()->setText(busy == Busy::Settling ? QStringLiteral("1000") : QStringLiteral("0"));
        btnShot()->click();
        chromium->LoadEnd(kPage);
        if (busy != Busy::Settling) {
            // A viewport-only capture waits for the quiet page first; a full
            // page is measured at once, made whole only after its quiet wait.
            if (busy != Busy::FullSize)
                AnswerLast("Runtime.evaluate", true, "{}");
            AnswerLast("Page.getLayoutMetrics", true, "{}");
        }
        if (busy == Busy::Grace)
            AnswerLast("Page.captureScreenshot", false, "{}");
        NewLogLines();
        return f;
    }
};

TEST_F(CloseSequenceTest, GracefulPathClosesWhenTheBrowserReports)
{
    for (Busy busy : { Busy::Settling, Busy::Grace }) {
        SCOPED_TRACE(static_cast<int>(busy));
        form.reset();
        hardExitThreads = 0;
        loopQuits = 0;
        TMainForm& f = BusyForm(busy);
        EXPECT_TRUE(Running(busy == Busy::Settling ? "tmrWait" : "tmrShotGrace"));
        EXPECT_FALSE(f.close()); // refused while the browser closes
        EXPECT_FALSE(f.isVisible()); // hidden at the request
        EXPECT_EQ(chromium->closeBrowserCalls, std::vector<bool> { true });
        EXPECT_EQ(hardExitThreads, 1);
        EXPECT_TRUE(Running("tmrCloseWatchdog"));
        EXPECT_FALSE(Running("tmrWait"));
        EXPECT_FALSE(Running("tmrShotGrace"));
        EXPECT_EQ(loopQuits, 0);
        EXPECT_EQ(NewLogLines(),
            QStringList({ "FormCloseQuery: close requested, browserReady=1, chromiumInit=1" }));

        chromium->BeforeClose();
        EXPECT_EQ(NewLogLines(),
            QStringList(
                { "ChromiumBeforeClose: browser closed, closing the form (graceful path)" }));
        EXPECT_EQ(loopQuits, 1); // the main window's close ends the message loop
        EXPECT_EQ(hardExitThreads, 1);
        EXPECT_EQ(chromium->closeBrowserCalls.size(), 1u);
    }
}

TEST_F(CloseSequenceTest, WatchdogClosesAtTheDeadline)
{
    TMainForm& f = BusyForm(Busy::Settling);
    // Close to the wrap of the 32-bit clock: the deadline is 1500 ms on.
    tickNow = 0xFFFF0000u;
    f.close();
    NewLogLines();
    for (uint32_t at : { 0xFFFF0000u + 500, 0xFFFF0000u + 1000, 0xFFFF0000u + 1499 }) {
        tickNow = at;
        Tick("tmrCloseWatchdog");
        EXPECT_TRUE(Running("tmrCloseWatchdog"));
    }
    EXPECT_TRUE(NewLogLines().isEmpty());
    EXPECT_EQ(loopQuits, 0);
    tickNow = 0xFFFF0000u + 1500;
    Tick("tmrCloseWatchdog");
    EXPECT_EQ(NewLogLines(),
        QStringList({ "CloseWatchdogTick: OnBeforeClose timed out, closing the form" }));
    EXPECT_FALSE(Running("tmrCloseWatchdog"));
    EXPECT_EQ(loopQuits, 1);
}

TEST_F(CloseSequenceTest, ClosesAtOnceWithoutABrowserOrOnASecondRequest)
{
    for (bool browser : { false, true }) {
        SCOPED_TRACE(browser);
        form.reset();
        hardExitThreads = 0;
        loopQuits = 0;
        TMainForm& f = ShowForm(browser ? 0 : 1000);
        if (browser)
            chromium->AfterCreated();
        NewLogLines();
        const bool first = f.close();
        EXPECT_EQ(first, !browser);
        EXPECT_EQ(NewLogLines().value(0),
            QStringLiteral("FormCloseQuery: close requested, browserReady=%1, chromiumInit=%1")
                .arg(browser ? 1 : 0));
        if (browser) {
            EXPECT_TRUE(f.close()); // the second request closes
        }
        EXPECT_EQ(loopQuits, 1);
        EXPECT_EQ(hardExitThreads, 1); // the last resort runs in every case
        EXPECT_EQ(chromium->closeBrowserCalls.size(), browser ? 1u : 0u);
        EXPECT_FALSE(Running("tmrWait")); // the creation retry stopped too
    }
}

TEST_F(CloseSequenceTest, LoadErrorsWhileClosingAreSuppressed)
{
    TMainForm& f = BusyForm(Busy::Settling);
    const QString statusBefore = Status();
    f.close();
    chromium->LoadError(-102, "net::ERR_CONNECTION_REFUSED", "http://x/");
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(Status(), statusBefore);
}

TEST_F(CloseSequenceTest, WatchdogWithoutACloseStopsItself)
{
    MakeForm();
    Timer("tmrCloseWatchdog")->start();
    Tick("tmrCloseWatchdog");
    EXPECT_FALSE(Running("tmrCloseWatchdog"));
    EXPECT_TRUE(NewLogLines().filter("CloseWatchdogTick").isEmpty());
}

TEST_F(CloseSequenceTest, DestroyedMidCaptureLeavesNothingBehind)
{
    BusyForm(Busy::Grace);
    form.reset();
    EXPECT_EQ(MainForm, nullptr);
}

TEST_F(CloseSequenceTest, ResultsArrivingAfterTheRequestStartNothing)
{
    struct Row {
        Busy busy;
        const char* method; // the call in flight at the request
    } rows[] = {
        { Busy::Capturing, "Page.captureScreenshot" },
        { Busy::FullSize, "Emulation.setDeviceMetricsOverride" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method);
        form.reset();
        TMainForm& f = BusyForm(row.busy);
        f.close();
        NewLogLines();
        // A reply without data would open the grace window, the full-size
        // layout's reply a countdown.
        AnswerLast(row.method, row.busy == Busy::FullSize, "{}");
        EXPECT_FALSE(Running("tmrShotGrace"));
        EXPECT_FALSE(Running("tmrWait"));
        EXPECT_TRUE(NewLogLines().isEmpty());
    }
}

TEST_F(CloseSequenceTest, AFailurePostedBeforeTheRequestIsNeitherRetriedNorShown)
{
    TMainForm& f = BusyForm(Busy::Grace);
    // The grace window runs out: the failure is posted, not yet handled.
    Tick("tmrShotGrace", 8);
    f.close();
    NewLogLines();
    const size_t calls = chromium->devToolsCalls.size();
    QCoreApplication::sendPostedEvents(&f, 0);
    EXPECT_FALSE(Running("tmrWait"));
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(NewLogLines().isEmpty());
    EXPECT_EQ(chromium->devToolsCalls.size(), calls);
}

} // namespace
