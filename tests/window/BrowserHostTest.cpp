// Browser creation with its retries, page loading and the automated run,
// driven tick by tick against the scripted browser.
#include "FormHelpers.h"
#include "ScriptedPage.h"
#include "WindowParent.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

namespace {

using BrowserHostTest = ScriptedPageTest;

// Each test plays the browser's part by hand: it builds a window or an automated run, calls the
// fake's AfterCreated, LoadEnd, LoadError or RenderProcessTerminated, and fires the timers through
// Tick instead of waiting. The timer tmrRetry covers the time until a page is there, first asking
// for the browser and then watching an automated run's load; tmrWait covers the settle wait after
// a load. Results are read from the log, the status, the exit codes and the calls the fake
// recorded. NewLogLines returns the lines since its last call, so a bare call before a step
// discards the earlier ones.
const QString kPage = QStringLiteral("http://127.0.0.1:8000/a.html");

const QString kBrowserReadyText = QStringLiteral(
    "Browser ready. Enter a URL and click Capture, or click Open to interact with the page first.");

// Options of an automated run with a fixed address and image path. The defaults are a 1440 wide
// viewport and a 1500 ms settle wait; tests that look at the log line or the wait pass their own.
TShotOptions AutoOptions(int width = 1440, int waitMs = 1500)
{
    TShotOptions o;
    o.Url = QStringLiteral("http://127.0.0.1:8080/page.html");
    o.OutPath = QStringLiteral("/tmp/out.png");
    o.Width = width;
    o.WaitMs = waitMs;
    o.AutoMode = true;
    return o;
}

// Follows an interactive window from a refused creation to a ready browser. The tick numbers
// matter throughout, because the log lines, the number of requests and the end of the timer are
// all counted in ticks.
TEST_F(BrowserHostTest, RefusedCreationIsRetriedOnTheRetryTimer)
{
    TMainForm& f = MakeForm();
    // Discards what building the form logged, so that the four lines checked below come from
    // showing it.
    NewLogLines();
    // Refused at FormShow and on ticks 1 to 23; accepted on tick 24.
    ShowForm(24);
    const QStringList shown = NewLogLines();
    ASSERT_EQ(shown.size(), 4) << shown.join('\n').toStdString();
    EXPECT_EQ(shown[0],
        "FormShow entered [this=" + PtrHex(&f) + ", appMainForm=" + PtrHex(MainForm) + "]");
    EXPECT_TRUE(shown[1].startsWith("FormShow: FWindowParent attached to pnlBrowserHost, handle="));
    EXPECT_EQ(shown[2], "FormShow: CreateBrowser returned false");
    EXPECT_EQ(shown[3], "FormShow: CreateBrowser deferred (CEF not ready yet), arming retry timer");
    EXPECT_TRUE(Running("tmrRetry"));
    EXPECT_EQ(Status(), "Starting the browser engine...");
    auto* view = f.findChild<TCEFWindowParent*>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(pnlBrowserHost()->isAncestorOf(view));
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(chromium->defaultUrl.isEmpty()); // an interactive window sets no start address

    for (int tick = 1; tick <= 24; ++tick) {
        // The context comes up between two logged ticks. Lines are written on tick 1 and then on
        // every eighth, so #16 still shows ctxInit=0 and #24 is the first to show 1.
        if (tick == 20)
            chromium->contextInitialized = true;
        Tick("tmrRetry");
    }
    EXPECT_EQ(NewLogLines(),
        QStringList({
            "AutoRetryTick #1 phaseA: CreateBrowser -> false (chromiumInit=0, ctxInit=0)",
            "AutoRetryTick #8 phaseA: CreateBrowser -> false (chromiumInit=0, ctxInit=0)",
            "AutoRetryTick #16 phaseA: CreateBrowser -> false (chromiumInit=0, ctxInit=0)",
            "AutoRetryTick #24 phaseA: CreateBrowser -> true (chromiumInit=0, ctxInit=1)",
        }));
    // One request from FormShow and one on each of the 24 ticks.
    EXPECT_EQ(chromium->createCalls, 25);

    // Accepted: the next tick of an interactive window stops the timer.
    EXPECT_TRUE(Running("tmrRetry"));
    // An accepted request is not yet a browser, so the timer outlives tick 24. This tick finds
    // nothing left to ask for and stops it without a further request, which is why the count stays
    // at 25.
    Tick("tmrRetry");
    EXPECT_FALSE(Running("tmrRetry"));
    EXPECT_EQ(chromium->createCalls, 25);

    chromium->AfterCreated();
    EXPECT_EQ(Status(), kBrowserReadyText);
    EXPECT_EQ(NewLogLines(),
        QStringList({ "ChromiumAfterCreated (autoMode=0, autoStarted=0, initialized=1)" }));
    EXPECT_FALSE(Running("tmrRetry"));

    // Shown again once the browser exists: nothing more.
    f.hide();
    f.show();
    // The first line is left out of the comparison; the one after it shows that FormShow took its
    // early way out.
    EXPECT_EQ(
        NewLogLines().mid(1), QStringList({ "FormShow: browser already ready, nothing to do" }));
    EXPECT_EQ(chromium->createCalls, 25);
}

// Once the engine reports that it runs, the browser is requested right away instead of on the next
// timer tick. The window and the automated run must both behave so, and the same checks run over
// each.
TEST_F(BrowserHostTest, AStartedEngineIsAskedForTheBrowserAtOnce)
{
    for (bool automated : { false, true }) {
        SCOPED_TRACE(automated);
        form.reset();
        run.reset();
        // Refused at the first request, as before the engine runs.
        const auto contextInitialized = [&] {
            if (automated)
                run->ContextInitialized();
            else
                form->ContextInitialized();
        };
        if (automated) {
            // The fake has to refuse from the moment it is made: Start asks for the browser at
            // once, so setting refuseCreate after MakeRun(...).Start() would come too late. A
            // window gets the same refusal through ShowForm(1).
            services.CreateChromium = [this](QObject* owner) {
                chromium = new FakeChromium(owner);
                chromium->refuseCreate = 1;
                return chromium;
            };
            MakeRun(AutoOptions()).Start();
        } else {
            MakeForm();
            ShowForm(1);
        }
        NewLogLines();
        // Set before the notification, since the request made inside it logs ctxInit=1.
        chromium->contextInitialized = true;
        contextInitialized();
        // The refused first request plus the one made by the notification. The log numbers the
        // second as tick #1, so it goes through the retry step and counts as one of its ticks.
        EXPECT_EQ(chromium->createCalls, 2);
        EXPECT_EQ(NewLogLines(),
            QStringList({
                "ContextInitialized: the engine runs, asking for the browser now",
                "AutoRetryTick #1 phaseA: CreateBrowser -> true (chromiumInit=0, ctxInit=1)",
            }));

        // Asked for already: neither a second start nor a tick asks again.
        contextInitialized();
        Tick("tmrRetry");
        EXPECT_EQ(chromium->createCalls, 2);
        // Two calls with one accepted: a repeated notification or a late tick must not create a
        // second browser.
        EXPECT_EQ(chromium->acceptedCreates, 1);
    }
    services.CreateChromium = [this](QObject* owner) {
        chromium = new FakeChromium(owner);
        return chromium;
    };
}

// Bounds the wait for a browser that is never granted. The 120 ticks stand for the 30 s named in
// the messages, 250 ms each. A window only stops asking, while an automated run also ends with
// exit code 3 and a line on standard error.
TEST_F(BrowserHostTest, CreationGivesUpAfter120Ticks)
{
    for (bool automated : { false, true }) {
        SCOPED_TRACE(automated);
        form.reset();
        run.reset();
        exitCodes.clear();
        if (automated) {
            services.CreateChromium = [this](QObject* owner) {
                chromium = new FakeChromium(owner);
                // Far above the 121 requests made here, so no request is ever accepted.
                chromium->refuseCreate = 1000;
                return chromium;
            };
            MakeRun(AutoOptions()).Start();
        } else {
            MakeForm();
            ShowForm(1000);
        }
        // Stops after tick 119 to show that nothing has ended yet; the single tick further down is
        // the one that reaches the limit.
        for (int tick = 1; tick < 120; ++tick)
            Tick("tmrRetry");
        EXPECT_TRUE(exitCodes.empty());
        EXPECT_TRUE(Running("tmrRetry"));
        Tick("tmrRetry");
        EXPECT_TRUE(LogHas("AutoRetryTick phaseA: gave up creating the browser (30s)"));
        EXPECT_FALSE(Running("tmrRetry"));
        EXPECT_EQ(exitCodes, automated ? std::vector<int> { 3 } : std::vector<int> {});
        // The first request and 120 ticks: the last tick still asks once more before it gives up.
        EXPECT_EQ(chromium->createCalls, 121);
        if (automated) {
            EXPECT_EQ(standardError,
                QStringList({ "lumacap: the browser did not open a page within 30 s" }));
        }
    }
}

// The second use of the retry timer: the browser exists, but the page never arrives. The run then
// has to end by itself with code 3, since no user is there to stop it.
TEST_F(BrowserHostTest, AutomatedRunGivesUpWhenNoPageLoadsWithinTheBudget)
{
    TShotRun& r = MakeRun(AutoOptions());
    r.Start(); // accepted at once
    EXPECT_EQ(chromium->defaultUrl, "http://127.0.0.1:8080/page.html");
    EXPECT_TRUE(LogHas("ShotRun: DefaultUrl set to [http://127.0.0.1:8080/page.html]"));
    EXPECT_EQ(chromium->acceptedCreates, 1);
    EXPECT_EQ(chromium->parentGiven, 0) << "an automated run has no window to show the page in";
    NewLogLines();
    chromium->AfterCreated();
    EXPECT_EQ(NewLogLines(),
        QStringList({ "ChromiumAfterCreated (autoMode=1, autoStarted=0, initialized=1)" }));
    // Unlike in an interactive window, the timer goes on after the browser is created, because it
    // now guards the page load.
    EXPECT_TRUE(Running("tmrRetry"));
    // The blank page the browser starts on does not count.
    chromium->LoadEnd("about:blank");
    EXPECT_FALSE(LogHas("StartAutoShot: page already loaded via DefaultUrl, skipping LoadURL"));

    for (int tick = 1; tick < 120; ++tick)
        Tick("tmrRetry");
    EXPECT_TRUE(exitCodes.empty());
    const QStringList watch = NewLogLines();
    // Entries 0 and 1 come from the about:blank load end, so the first tick is entry 2. Creation
    // was accepted at once and used no tick, which is why phase B begins at #1.
    EXPECT_EQ(watch[2], "AutoRetryTick #1 phaseB (browserReady=1, chromiumInit=1, autoStarted=0)");
    EXPECT_EQ(watch.size(), 2 + 15); // the about:blank lines, then ticks 1, 8, 16, ..., 112
    Tick("tmrRetry");
    // 120 is a multiple of 8, so the last tick writes its regular line before the line that gives
    // up.
    EXPECT_EQ(NewLogLines(),
        QStringList({ "AutoRetryTick #120 phaseB (browserReady=1, chromiumInit=1, autoStarted=0)",
            "AutoRetryTick: gave up waiting for the page to load (30s)" }));
    EXPECT_EQ(exitCodes, std::vector<int> { 3 });
    EXPECT_EQ(standardError,
        QStringList({ "lumacap: the page did not load within 30 s: "
                      "http://127.0.0.1:8080/page.html" }));
    EXPECT_FALSE(Running("tmrRetry"));
}

// Counts the settle wait down in steps of 250 ms. With 1500 ms five ticks show 1250 down to 250
// and the sixth starts the measuring; with 300 ms one tick shows 50 and the second starts it; with
// 0 there is no tick at all.
TEST_F(BrowserHostTest, SettleCountdownAfterACaptureLoad)
{
    struct Row {
        int waitMs;
        QStringList texts; // status after each tick before the measuring starts
    } rows[] = {
        { 1500,
            { "Waiting for the page to settle... 1250 ms left",
                "Waiting for the page to settle... 1000 ms left",
                "Waiting for the page to settle... 750 ms left",
                "Waiting for the page to settle... 500 ms left",
                "Waiting for the page to settle... 250 ms left" } },
        { 300, { "Waiting for the page to settle... 50 ms left" } },
        { 0, {} }, // measured inside the load end
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.waitMs);
        LiveForm();
        edtUrl()->setText(kPage);
        edtWait()->setText(QString::number(row.waitMs));
        btnShot()->click();
        EXPECT_EQ(Progress(), 15);
        // Taken after the press, which already sends calls of its own, so that only what the load
        // end and the ticks send is counted from here.
        const size_t sent = chromium->devToolsCalls.size();
        // An HTTP error page still counts as loaded: the 404 appears in the status and the capture
        // goes on.
        chromium->LoadEnd(kPage, 404);
        if (row.waitMs > 0) {
            EXPECT_EQ(Status(),
                QStringLiteral("Page loaded (HTTP 404). Waiting %1 ms for lazy content...")
                    .arg(row.waitMs));
            EXPECT_EQ(Progress(), 45);
            EXPECT_TRUE(Running("tmrWait"));
            QStringList texts;
            for (qsizetype tick = 0; tick < row.texts.size(); ++tick) {
                Tick("tmrWait");
                texts << Status();
                EXPECT_EQ(Progress(), 45);
            }
            EXPECT_EQ(texts, row.texts);
            EXPECT_EQ(chromium->devToolsCalls.size(), sent) << "nothing sent during the wait";
            // The tick that uses up the rest of the wait. It shows no countdown text, so it is
            // kept out of the loop above.
            Tick("tmrWait");
        }
        // The viewport was laid out at the press: the page is measured at
        // once (it is made whole only after the quiet wait).
        ASSERT_EQ(chromium->devToolsCalls.size(), sent + 1);
        EXPECT_EQ(chromium->devToolsCalls.back().method, "Page.getLayoutMetrics");
        EXPECT_EQ(Status(), "Measuring the page size...");
        EXPECT_EQ(Progress(), 65);
        EXPECT_FALSE(Running("tmrWait"));
    }
}

// What a main-frame load end does depends on what the window waits for; a
// follow-up tells what it left behind: a later load end reports whether the
// automated capture has started and finishes an Open still pending, and a
// Capture of the same address takes a loaded page without reloading it.
TEST_F(BrowserHostTest, LoadEndBranches)
{
    enum Mode { Interactive, Open, Automated };
    struct Row {
        const char* name;
        Mode mode;
        QString url;
        bool isMain;
        bool logged; // the ChromiumLoadEnd line is written
        bool loaded; // automated: the capture started; else: Capture reuses the page
        bool openPending;
    } rows[] = {
        { "sub-frame of an Open", Open, "http://x/frame", false, false, false, true },
        { "sub-frame, automated", Automated, "http://x/frame", false, false, false, false },
        { "blank page, automated", Automated, "about:blank", true, true, false, false },
        { "upper-case blank is a page", Automated, "ABOUT:BLANK", true, true, true, false },
        { "real page, automated", Automated, "http://x/", true, true, true, false },
        { "blank page during an Open", Open, "about:blank", true, true, false, true },
        { "Open finished", Open, "http://x/", true, true, true, false },
        { "idle window", Interactive, "http://x/", true, true, false, false },
    };
    const QString next = QStringLiteral("http://x/next");
    const QString openFinished
        = "ChromiumLoadEnd: Open finished, waiting for user interaction [" + next + "]";
    QString statusBefore;
    // Brings a fresh window or run to the state of the row, delivers its load end and returns only
    // the lines which that load end wrote. It is called twice for the window rows, because the
    // Capture press of the first check changes the state that the second one needs.
    const auto arrange = [&](const Row& row) {
        if (row.mode == Automated) {
            LiveRun(AutoOptions());
        } else {
            LiveForm();
            edtUrl()->setText(kPage);
        }
        if (row.mode == Open)
            btnOpen()->click();
        // An automated run has no window and so no status to read; the empty string is only a
        // filler.
        statusBefore = row.mode == Automated ? QString() : Status();
        NewLogLines();
        chromium->LoadEnd(row.url, 200, row.isMain);
        return NewLogLines();
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QStringList lines = arrange(row);
        if (!row.logged) {
            EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
            if (row.mode != Automated) {
                EXPECT_EQ(Status(), statusBefore);
            }
        } else {
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_EQ(lines[0],
                QStringLiteral(
                    "ChromiumLoadEnd: http=200, stage=0, autoMode=%1, autoStarted=0, url=[%2]")
                    .arg(row.mode == Automated ? 1 : 0)
                    .arg(row.url));
        }
        if (row.mode == Automated) {
            if (row.isMain && !row.loaded) {
                EXPECT_EQ(lines.value(1),
                    "ChromiumLoadEnd: ignoring about:blank, waiting for the real page");
            }
            EXPECT_EQ(lines.contains(
                          "StartAutoShot: page already loaded via DefaultUrl, skipping LoadURL"),
                row.loaded);
            // The same load end tells the two outcomes apart by its log line: stage 2 with
            // autoStarted=1 if the capture had begun, stage 0 with autoStarted=0 if the run was
            // still waiting for its page.
            chromium->LoadEnd(next);
            EXPECT_EQ(NewLogLines().value(0),
                QStringLiteral("ChromiumLoadEnd: http=200, stage=%1, autoMode=1, autoStarted=%2, "
                               "url=[%3]")
                    .arg(row.loaded ? 2 : 0)
                    .arg(row.loaded ? 1 : 0)
                    .arg(next));
            continue;
        }
        if (row.mode == Open && row.loaded) {
            EXPECT_EQ(lines.value(1),
                "ChromiumLoadEnd: Open finished, waiting for user interaction [" + row.url + "]");
            EXPECT_EQ(
                Status(), "Page loaded. Interact with it in the Browser tab, then click Capture.");
        } else {
            EXPECT_EQ(lines.size(), row.logged ? 1 : 0);
            EXPECT_EQ(Status(), statusBefore);
        }
        const qsizetype loads = chromium->loadedUrls.size();
        btnShot()->click();
        // No new entry in loadedUrls means that the loaded page was taken as it is. In the idle
        // window the page had loaded without an Open, and Capture loads again.
        EXPECT_EQ(chromium->loadedUrls.size() == loads, row.loaded) << "Capture reused the page";

        // Starts the row over without the Capture press, then lets a second page load. The line
        // about a finished Open appears only if the first load end left the Open pending, as a
        // sub-frame or a blank page does.
        arrange(row);
        chromium->LoadEnd(next);
        EXPECT_EQ(NewLogLines().contains(openFinished), row.openPending);
    }
}

// A failed main-frame load during a capture's settle wait ends it, an
// aborted one (a download, a 204) too; anything during a close leaves the
// capture as it was.
TEST_F(BrowserHostTest, LoadErrorBranches)
{
    struct Row {
        const char* name;
        bool automated;
        bool closing;
        int code;
        bool isMain;
        bool logged;
        bool suppressed;
    } rows[] = {
        { "sub-frame", false, false, -102, false, false, false },
        { "aborted, interactive", false, false, -3, true, true, false },
        { "aborted, automated", true, false, -3, true, true, false },
        { "while closing", false, true, -102, true, true, true },
        { "refused, interactive", false, false, -102, true, true, false },
        { "refused, automated", true, false, -102, true, true, false },
    };
    const QString text = QStringLiteral("net::ERR_CONNECTION_REFUSED");
    const QString url = QStringLiteral("http://127.0.0.1:9/");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        exitCodes.clear();
        messages.clear();
        // Both ways lead into the settle wait: the load has ended and tmrWait runs. The assert
        // below holds that starting point, without which the later checks on the timer would prove
        // nothing.
        if (row.automated) {
            LiveRun(AutoOptions());
            chromium->LoadEnd(AutoOptions().Url);
        } else {
            LiveForm();
            edtUrl()->setText(kPage);
            edtWait()->setText(QStringLiteral("1000"));
            btnShot()->click();
            chromium->LoadEnd(kPage);
        }
        ASSERT_TRUE(Running("tmrWait"));
        if (row.closing)
            form->close();
        const QString statusBefore = row.automated ? QString() : Status();
        NewLogLines();
        chromium->LoadError(row.code, text, url, row.isMain);
        const QStringList lines = NewLogLines();
        if (!row.logged) {
            EXPECT_TRUE(lines.isEmpty());
        } else {
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_EQ(lines[0],
                QStringLiteral("ChromiumLoadError: code=%1, text=[%2], url=[%3], closing=%4")
                    .arg(row.code)
                    .arg(text, url)
                    .arg(row.closing ? 1 : 0));
        }
        // Only a main-frame error outside a close ends the capture. The code plays no part in it:
        // -3 and -102 have the same effect, and the checks below all hang on this one value.
        const bool failed = row.logged && !row.suppressed;
        if (row.suppressed) {
            EXPECT_EQ(lines.value(1),
                QStringLiteral("ChromiumLoadError: suppressed benign abort (code=%1, closing=%2)")
                    .arg(row.code)
                    .arg(row.closing ? 1 : 0));
        }
        if (!row.closing) { // the close request itself stopped the timer
            EXPECT_EQ(Running("tmrWait"), !failed);
        }
        if (!row.automated) {
            // Stop stays enabled as long as the capture goes on, so it shows from outside whether
            // the error ended it.
            EXPECT_EQ(btnStop()->isEnabled(), !failed);
            if (failed) {
                EXPECT_EQ(Status(), QStringLiteral("Load failed (%1): %2").arg(row.code).arg(text));
                EXPECT_EQ(Progress(), 0);
            } else {
                EXPECT_EQ(Status(), statusBefore);
            }
        } else if (failed) {
            EXPECT_EQ(standardError,
                QStringList({ QStringLiteral("lumacap: the page did not load (%1): %2")
                                  .arg(row.code)
                                  .arg(text) }));
        }
        // Cleared for each row, because the comparison above takes the whole list and a line left
        // by an earlier row would break it.
        standardError.clear();
        EXPECT_EQ(
            exitCodes, failed && row.automated ? std::vector<int> { 3 } : std::vector<int> {});
        if (failed && !row.automated) {
            // The row with -3 expects the same words as the one with -102. Both are given the same
            // error text, so the explanation does not come from the number.
            EXPECT_EQ(messages,
                QStringList({ "This page could not be loaded:\nhttp://127.0.0.1:9/\n\nThe "
                              "server refused the connection (nothing listens there)." }));
        } else {
            EXPECT_TRUE(messages.isEmpty());
        }
        if (!row.automated && !row.closing) {
            // Only a page that is still loaded is captured again without a reload.
            const qsizetype loads = chromium->loadedUrls.size();
            btnShot()->click();
            // After a failure the page no longer counts as loaded and Capture has to load it
            // again; after a sub-frame error it is still good and is reused.
            EXPECT_EQ(chromium->loadedUrls.size() == loads, !failed);
        }
    }
}

// The renderer's end reloads the user's page; it ends an automated run with
// 3 before the page's load (it did not load) and 4 after it (its capture failed).
TEST_F(BrowserHostTest, RendererEnd)
{
    struct Row {
        const char* name;
        bool automated;
        bool loaded;
        std::vector<int> exitCodes;
    } rows[] = {
        { "interactive", false, false, {} },
        { "automated, before the load", true, false, { 3 } },
        { "automated, after the load", true, true, { 4 } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        form.reset();
        exitCodes.clear();
        if (row.automated) {
            LiveRun(AutoOptions());
            if (row.loaded)
                chromium->LoadEnd(AutoOptions().Url);
        } else {
            // The window's page has not loaded either, yet a reload is expected below: in a window
            // it does not depend on an earlier load.
            MakeForm();
            ShowForm(0);
            chromium->AfterCreated();
        }
        // Drops the lines of the setup, so that entry 0 is the one about the renderer.
        NewLogLines();
        chromium->RenderProcessTerminated(2, -1, "crashed");
        const QStringList lines = NewLogLines();
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(
            lines[0], "ChromiumRenderProcessTerminated: status=2, errorCode=-1, text=crashed");
        EXPECT_TRUE(lines[1].startsWith("mem[renderer terminated] ")) << lines[1].toStdString();
        EXPECT_EQ(exitCodes, row.exitCodes);
        // An automated run ends instead of trying again, so it must not reload; a window reloads
        // exactly once.
        EXPECT_EQ(chromium->reloads, row.automated ? 0 : 1);
        if (!row.automated) {
            EXPECT_EQ(Progress(), 15);
            EXPECT_EQ(Status(), "The renderer restarted. Reloading the page...");
        }
    }
}

// Takes an automated run from its options to the running settle wait, for three viewport widths.
// The height sent to the browser is 900 for each of them.
TEST_F(BrowserHostTest, AutomatedRunLogsItsOptionsAndStartsTheSettleWait)
{
    for (int width : { 1440, 375, 1000 }) {
        SCOPED_TRACE(width);
        TShotOptions o = AutoOptions(width, 1200);
        o.FullPage = false;
        NewLogLines();
        // The options are logged when the run is made, before Start, so this line is read on its
        // own.
        MakeRun(o);
        EXPECT_EQ(NewLogLines(),
            QStringList(
                { QStringLiteral("SetAutoOptions: autoMode=1, url=[%1], out=[/tmp/out.png], "
                                 "viewport=%2, wait=1200")
                        .arg(o.Url)
                        .arg(width) }));
        run->Start();
        chromium->AfterCreated();
        NewLogLines();
        chromium->LoadEnd(o.Url);
        EXPECT_TRUE(NewLogLines().contains(
            "StartAutoShot: page already loaded via DefaultUrl, skipping LoadURL"));
        EXPECT_TRUE(chromium->loadedUrls.isEmpty()); // the loaded page is the one captured
        EXPECT_EQ(Session()->Stage(), stCountdown);
        EXPECT_TRUE(Running("tmrWait"));
        // The two timers change over: from the page's load on the settle wait is in charge, and
        // the 30 s limit on loading must no longer be able to end the run.
        EXPECT_FALSE(Running("tmrRetry"));
        // The browser of an automated run never draws scrollbars: one layout only.
        const auto overrides = chromium->CallsOf("Emulation.setDeviceMetricsOverride");
        ASSERT_EQ(overrides.size(), 1u);
        // Searched for as text in the parameters, with width and height side by side, so the order
        // of the two keys and the missing spaces are part of the check.
        EXPECT_NE(
            overrides[0].params.find("\"width\":" + std::to_string(width) + ",\"height\":900"),
            std::string::npos)
            << overrides[0].params;
        // A second load end (a script redirect) starts nothing new.
        const size_t calls = chromium->devToolsCalls.size();
        chromium->LoadEnd(o.Url + "#again");
        EXPECT_EQ(chromium->devToolsCalls.size(), calls);
        EXPECT_EQ(NewLogLines(),
            QStringList({ "ChromiumLoadEnd: http=200, stage=2, autoMode=1, autoStarted=1, url=["
                + o.Url + "#again]" }));
        // One tick takes 250 ms off the 1200, so the wait has to be still running, and the log
        // must hold nothing from the retry timer.
        Tick("tmrWait");
        EXPECT_TRUE(Running("tmrWait"));
        EXPECT_TRUE(NewLogLines().filter("AutoRetryTick").isEmpty());
    }
}

} // namespace
