// The browser process ending under the window: a new one is started and the
// page loaded again, and the window's commands work on it; one that cannot be
// started is said so.
#include "CaptureRun.h"

#include <QCoreApplication>

namespace {

using BrowserRestart = CaptureRun;

const QString kRestarted
    = QStringLiteral("The browser ended and was started again. Reloading the page...");

void BrowserEnds(FakeChromium& chromium)
{
    chromium.initialized = false;
    chromium.hasBrowser = false;
    chromium.RenderProcessTerminated(1, 0, QStringLiteral("browser process ended"));
    QCoreApplication::processEvents();
}

TEST_F(BrowserRestart, ANewBrowserLoadsThePageAgainAndTheCaptureGoesOn)
{
    struct Row {
        const char* name;
        bool midCapture;
    } rows[] = { { "while the user looks at the opened page", false }, { "mid-capture", true } };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        browserRestarts = 0;
        Interactive();
        if (row.midCapture) {
            Start();
            ASSERT_NE(Run(kMetrics), 0);
        } else {
            btnOpen()->click();
            chromium->LoadEnd(pageUrl);
        }
        const size_t callsBefore = chromium->devToolsCalls.size();
        BrowserEnds(*chromium);
        EXPECT_EQ(browserRestarts, 1);
        EXPECT_EQ(chromium->acceptedCreates, 2);
        EXPECT_EQ(chromium->defaultUrl, pageUrl);
        EXPECT_EQ(Status(), kRestarted);

        chromium->AfterCreated();
        EXPECT_EQ(Status(), kRestarted) << "the restart stays in the status bar until the load";
        chromium->devToolsCalls.resize(callsBefore); // the ended browser's calls stay unanswered
        chromium->LoadEnd(pageUrl);
        if (row.midCapture) {
            Run();
            EXPECT_FALSE(chromium->CallsOf(kCapture).empty());
            EXPECT_TRUE(Status().contains(QStringLiteral("saved to"))) << Status().toStdString();
        } else {
            EXPECT_EQ(Status(),
                QStringLiteral(
                    "Page loaded. Interact with it in the Browser tab, then click Capture."));
            btnShot()->click();
            EXPECT_GT(chromium->devToolsCalls.size(), callsBefore) << "Capture is not refused";
        }
        EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    }
}

TEST_F(BrowserRestart, ABrowserThatCannotBeStartedAgainIsSaidSo)
{
    Interactive();
    restartStarts = false;
    BrowserEnds(*chromium);
    EXPECT_EQ(browserRestarts, 1);
    EXPECT_EQ(chromium->acceptedCreates, 1);
    EXPECT_EQ(Status(),
        QStringLiteral("The browser ended and could not be started again. Restart Lumacap."));
}

// Mid-capture, after the page's load: the capture failed.
TEST_F(BrowserRestart, TheAutomatedRunEndsWithExitFourAndStartsNoBrowser)
{
    TShotOptions options = AutoOptions();
    AutoRun(options);
    Start();
    ASSERT_NE(Run(kMetrics), 0);
    BrowserEnds(*chromium);
    EXPECT_EQ(exitCodes, std::vector<int> { 4 });
    EXPECT_EQ(browserRestarts, 0);
}

// As root, file:// pages and web pages need different browsers: Open and
// Capture of an address of the other kind start that browser first, and the
// address is never loaded into the one that must not have it.
TEST_F(BrowserRestart, AsRootAnAddressOfTheOtherKindGetsItsOwnBrowserBeforeItLoads)
{
    const QString fileUrl = QStringLiteral("file:///tmp/page.html");
    Interactive();
    asRoot = true;
    Start();
    Run();
    ASSERT_TRUE(Status().contains(QStringLiteral("saved to"))) << Status().toStdString();
    EXPECT_TRUE(browserSwitches.isEmpty()) << "a web page in the web browser";

    const QStringList loadedBefore = chromium->loadedUrls;
    edtUrl()->setText(fileUrl);
    btnOpen()->click();
    EXPECT_EQ(browserSwitches, QStringList { fileUrl });
    EXPECT_EQ(chromium->loadedUrls, loadedBefore) << "nothing loaded into the old browser";
    EXPECT_EQ(chromium->acceptedCreates, 2);
    EXPECT_EQ(chromium->defaultUrl, fileUrl) << "the new browser's first page";
    EXPECT_EQ(Status(), QStringLiteral("Loading ") + fileUrl + QStringLiteral(" ..."));
    chromium->AfterCreated();
    chromium->LoadEnd(fileUrl);
    EXPECT_EQ(Status(),
        QStringLiteral("Page loaded. Interact with it in the Browser tab, then click Capture."));

    // Back to a web page, by Capture this time: it is captured in the new browser.
    edtUrl()->setText(pageUrl);
    btnShot()->click();
    EXPECT_EQ(browserSwitches, (QStringList { fileUrl, pageUrl }));
    EXPECT_EQ(chromium->acceptedCreates, 3);
    EXPECT_EQ(chromium->defaultUrl, pageUrl);
    chromium->AfterCreated();
    chromium->LoadEnd(pageUrl);
    Run();
    EXPECT_TRUE(Status().contains(QStringLiteral("saved to"))) << Status().toStdString();
    EXPECT_EQ(chromium->loadedUrls, loadedBefore);

    // Same kind again: no switch.
    btnOpen()->click();
    EXPECT_EQ(browserSwitches.size(), 2);
    EXPECT_EQ(chromium->loadedUrls.size(), loadedBefore.size() + 1);

    restartStarts = false;
    edtUrl()->setText(fileUrl);
    btnShot()->click();
    EXPECT_EQ(browserSwitches.size(), 3);
    EXPECT_EQ(Status(),
        QStringLiteral("The browser could not be started for this address. Restart Lumacap."));
    EXPECT_EQ(chromium->loadedUrls.size(), loadedBefore.size() + 1);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

} // namespace
