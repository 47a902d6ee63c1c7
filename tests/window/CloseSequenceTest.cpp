// Closing: the window hides at once, the browser is asked to close, and the
// window closes when it reports back, when the watchdog runs out, or at once.
#include "WindowFixture.h"

#include <QTimer>

namespace {

class CloseSequenceTest : public WindowTest {
protected:
    // A shown window with a live browser and every countdown running.
    TMainForm& BusyForm()
    {
        TMainForm& f = ShowForm(0);
        chromium->AfterCreated();
        f.FWaitTimer->start();
        f.FGraceTimer->start();
        NewLogLines();
        return f;
    }
};

TEST_F(CloseSequenceTest, GracefulPathClosesWhenTheBrowserReports)
{
    TMainForm& f = BusyForm();
    tickNow = 5000;
    EXPECT_FALSE(f.close()); // refused while the browser closes
    EXPECT_TRUE(f.FClosing);
    EXPECT_FALSE(f.isVisible()); // hidden at the request
    EXPECT_EQ(chromium->closeBrowserCalls, std::vector<bool> { true });
    EXPECT_EQ(hardExitThreads, 1);
    EXPECT_EQ(f.FCloseDeadline, 6500u);
    EXPECT_TRUE(Running("tmrCloseWatchdog"));
    EXPECT_FALSE(Running("tmrWait"));
    EXPECT_FALSE(Running("tmrShotGrace"));
    EXPECT_EQ(loopQuits, 0);
    EXPECT_EQ(NewLogLines(),
        QStringList({ "FormCloseQuery: close requested, browserReady=1, chromiumInit=1" }));

    chromium->BeforeClose();
    EXPECT_EQ(NewLogLines(),
        QStringList({ "ChromiumBeforeClose: browser closed, closing the form (graceful path)" }));
    EXPECT_EQ(loopQuits, 1); // the main window's close ends the message loop
    EXPECT_EQ(hardExitThreads, 1);
    EXPECT_EQ(chromium->closeBrowserCalls.size(), 1u);
}

TEST_F(CloseSequenceTest, WatchdogClosesAtTheDeadline)
{
    TMainForm& f = BusyForm();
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
    TMainForm& f = BusyForm();
    f.close();
    chromium->LoadError(-102, "net::ERR_CONNECTION_REFUSED", "http://x/");
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(f.FErrorText.isEmpty());
}

TEST_F(CloseSequenceTest, WatchdogWithoutACloseStopsItself)
{
    TMainForm& f = MakeForm();
    f.FCloseWatchdog->start();
    Tick("tmrCloseWatchdog");
    EXPECT_FALSE(Running("tmrCloseWatchdog"));
    EXPECT_TRUE(NewLogLines().filter("CloseWatchdogTick").isEmpty());
}

TEST_F(CloseSequenceTest, DestroyStopsTimersAndFreesTheSlabs)
{
    TMainForm& f = BusyForm();
    f.FChunks->append(PngBytes("slab"));
    f.FormDestroy();
    EXPECT_EQ(f.FChunks, nullptr);
    EXPECT_FALSE(Running("tmrWait"));
    EXPECT_FALSE(Running("tmrShotGrace"));
    form.reset(); // the destructor copes with what FormDestroy already freed
    EXPECT_EQ(MainForm, nullptr);
}

TEST_F(CloseSequenceTest, ResultsArrivingAfterTheRequestStartNothing)
{
    TMainForm& f = BusyForm();
    // A capture in flight: its reply comes back without data after the close request.
    f.ResetCaptureState();
    f.FCaptureMsgId = f.NextMsgId();
    f.FFullSizeMsgId = f.NextMsgId();
    f.close();
    NewLogLines();
    chromium->Result(f.FCaptureMsgId, false, "{}");
    chromium->Result(f.FFullSizeMsgId, true, "{}");
    EXPECT_FALSE(Running("tmrShotGrace"));
    EXPECT_FALSE(Running("tmrWait"));
    EXPECT_FALSE(f.FGraceArmed);
    // A failure posted before the request is neither retried nor shown.
    f.OnCaptureErrMsg();
    EXPECT_FALSE(Running("tmrWait"));
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(NewLogLines().isEmpty());
}

} // namespace
