// The window's commands: Capture, Open, Stop, Save As..., Exit and the tab
// switch, driven through their buttons, keys and menu items.
#include "ScriptedPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

namespace {

// Remembers how many DevTools calls had been made when each load began.
class OrderedChromium : public FakeChromium {
public:
    using FakeChromium::FakeChromium;
    // Each entry is the length of devToolsCalls at the moment a load began. An entry of 1 or more
    // therefore shows that a call went out before that load, which the list of loaded addresses
    // cannot tell.
    std::vector<size_t> callsAtLoad;
    void LoadURL(const QString& url) override
    {
        // The count is taken before the base class handles the load, so calls that the load itself
        // sets off are not counted as earlier ones.
        callsAtLoad.push_back(devToolsCalls.size());
        FakeChromium::LoadURL(url);
    }
};

class Commands : public ScriptedPageTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first, so whatever it puts into the services cannot overwrite the
        // two hooks assigned below.
        ScriptedPageTest::SetUp();
        // Both fixture pointers name the same object: chromium serves the shared helpers, ordered
        // gives access to callsAtLoad. They are plain pointers that do not own it, and each
        // browser created for a later window replaces them.
        services.CreateChromium = [this](QObject* owner) {
            ordered = new OrderedChromium(owner);
            chromium = ordered;
            return ordered;
        };
        // The save dialog never opens: the test plays the user.
        services.RunSaveDialog = [this](QFileDialog& dialog) {
            ++dialogRuns;
            // Without a chooser the dialog counts as cancelled. The run is counted either way, so
            // a test can tell a cancelled dialog from one that was not asked for.
            return chooseSavePath ? chooseSavePath(dialog) : false;
        };
    }

    // A new interactive window whose browser is up, with an address typed in.
    TMainForm& Interactive(const QString& url = QStringLiteral("http://127.0.0.1:8000/a.html"))
    {
        TMainForm& f = LiveForm();
        edtUrl()->setText(url);
        return f;
    }

    OrderedChromium* ordered = nullptr;
    // Counts over the whole test and is not reset between table rows; SaveAs relies on this for
    // its total at the end.
    int dialogRuns = 0;
    // Plays the user inside the dialog: it may inspect the dialog and select a file, then returns
    // true for accepting and false for cancelling.
    std::function<bool(QFileDialog&)> chooseSavePath;
    QTemporaryDir tempDir;
};

// Written in the form the window normalises to, so the address typed and the address loaded
// compare equal. OptionsFromControls covers an address typed without its scheme.
const QString kUrl = QStringLiteral("http://127.0.0.1:8000/a.html");
const QString kNotReady
    = QStringLiteral("The browser is not ready yet. Please try again in a moment.");

enum class Command { Capture, Open };

// Goes through the real button, so the click has no effect while the button is disabled. The
// button must exist under that object name, since the result of the lookup is used unchecked.
void Press(TMainForm& f, Command command)
{
    f.findChild<QPushButton*>(command == Command::Capture ? "btnShot" : "btnOpen")->click();
}

// Neither command goes anywhere without a browser: a message says so.
TEST_F(Commands, BrowserNotReady)
{
    enum class Browser {
        Starting, // the engine has refused the browser so far
        NotInitialised, // reported created, but the component is not initialised
    };
    struct Row {
        const char* name;
        Command command;
        Browser browser;
        bool automated;
        QStringList messages;
        std::vector<int> exits;
    } rows[] = {
        { "Capture, no browser yet", Command::Capture, Browser::Starting, false, { kNotReady },
            {} },
        { "Capture, browser not initialised", Command::Capture, Browser::NotInitialised, false,
            { kNotReady }, {} },
        { "Open, no browser yet", Command::Open, Browser::Starting, false, { kNotReady }, {} },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The window of the previous row goes before the next is made, so no state of its browser
        // carries over.
        form.reset();
        TMainForm& f = MakeForm();
        if (row.browser == Browser::Starting) {
            ShowForm(1);
        } else {
            // The order matters: the window first hears that the browser was created, and the
            // component then says it is not initialised. This row shows that the created notice
            // alone is not enough for a capture.
            ShowForm(0);
            chromium->AfterCreated();
            chromium->initialized = false;
        }
        edtUrl()->setText(kUrl);
        // Cleared after the set-up, so that what is compared below comes from the button press
        // alone.
        messages.clear();
        exitCodes.clear();
        Press(f, row.command);
        EXPECT_EQ(messages, row.messages);
        EXPECT_EQ(exitCodes, row.exits);
        // The refusal must come before any work: no load, no DevTools call, and the progress bar
        // still at 0.
        EXPECT_TRUE(chromium->loadedUrls.isEmpty());
        EXPECT_TRUE(chromium->devToolsCalls.empty());
        EXPECT_EQ(Progress(), 0);
    }
}

// An address box that is empty or blank is refused before anything moves;
// the page on screen stays the one a later Capture takes as it is.
TEST_F(Commands, NoAddress)
{
    struct Row {
        const char* name;
        Command command;
        QString text;
        bool automated;
        QStringList messages;
        std::vector<int> exits;
    } rows[] = {
        { "Capture, empty", Command::Capture, QString(), false, { "Please enter a URL." }, {} },
        { "Capture, blanks only", Command::Capture, QStringLiteral("  \t "), false,
            { "Please enter a URL." }, {} },
        { "Open, blanks only", Command::Open, QStringLiteral("   "), false,
            { "Please enter a URL." }, {} },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TMainForm& f = Interactive(kUrl);
        if (!row.automated) {
            // Gives the window a finished page at kUrl. Without it the Capture at the end of the
            // row would have nothing to reuse and would load in any case.
            btnOpen()->click();
            chromium->LoadEnd(kUrl);
        }
        // Compared as before and after rather than with zero, because opening the page above has
        // already made one load.
        const qsizetype loads = chromium->loadedUrls.size();
        const size_t calls = chromium->devToolsCalls.size();
        edtUrl()->setText(row.text);
        messages.clear();
        exitCodes.clear();
        Press(f, row.command);
        EXPECT_EQ(messages, row.messages);
        EXPECT_EQ(exitCodes, row.exits);
        EXPECT_EQ(chromium->loadedUrls.size(), loads);
        EXPECT_EQ(chromium->devToolsCalls.size(), calls);
        if (row.automated)
            continue;
        // With the loaded address back in the box, Capture must find it unchanged and skip the
        // load. Had the refused command forgotten the finished page, the load count would rise by
        // one here.
        edtUrl()->setText(kUrl);
        NewLogLines();
        btnShot()->click();
        EXPECT_EQ(chromium->loadedUrls.size(), loads) << "a refused command changes nothing";
        EXPECT_TRUE(NewLogLines().contains(
            "btnShotClick: URL unchanged -> capturing the current page state (no reload) [" + kUrl
            + "]"));
    }
}

// The address is normalised, width and wait are whole numbers within their
// ranges or their defaults; the capture is laid out at that width and the
// viewport's default height.
TEST_F(Commands, OptionsFromControls)
{
    // A number out of range moves to the nearest limit, while text that is not a whole number
    // gives the default. So width 50 becomes 200 and 9000 becomes 8000, but 12.5 becomes 1440;
    // wait -5 becomes 0 and 40000 becomes 30000, but 1e3 becomes 1500.
    struct Row {
        QString widthText, waitText;
        int width, waitMs;
    } rows[] = {
        { "1024", "1200", 1024, 1200 },
        { "abc", "1200", 1440, 1200 },
        { "", "", 1440, 1500 },
        { "12.5", "1e3", 1440, 1500 },
        { "50", "-5", 200, 0 },
        { "100", "0", 200, 0 },
        { "200", "30000", 200, 30000 },
        { "9000", "40000", 8000, 30000 },
        { "8000", "abc", 8000, 1500 },
    };
    const QString normalized = QStringLiteral("http://127.0.0.1:8000/a.html");
    // One window serves all the rows. The address has blanks around it and no scheme, so each row
    // also checks that it is trimmed and completed.
    Interactive(QStringLiteral("  127.0.0.1:8000/a.html "));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.widthText.toStdString() + " / " + row.waitText.toStdString());
        cboWidth()->setEditText(row.widthText);
        edtWait()->setText(row.waitText);
        // The calls of earlier rows stay in the list, so this row looks only at those made from
        // this index on.
        const size_t from = chromium->devToolsCalls.size();
        NewLogLines();
        // No row reports the end of its load, so the page never counts as finished and each press
        // starts a new load with a new override.
        btnShot()->click();
        EXPECT_TRUE(NewLogLines().contains(QStringLiteral("btnShotClick: options ok, url=%1, "
                                                          "viewport=%2, wait=%3")
                                               .arg(normalized)
                                               .arg(row.width)
                                               .arg(row.waitMs)));
        // Asking for the value at size minus one yields an empty string on an empty list, so a
        // missing load fails the comparison instead of reading out of bounds.
        EXPECT_EQ(chromium->loadedUrls.value(chromium->loadedUrls.size() - 1), normalized);
        const auto overrides = CallsSince(from, "Emulation.setDeviceMetricsOverride");
        ASSERT_EQ(overrides.size(), 1u);
        // Width and height are searched for as one piece of text, so a match means that they stand
        // side by side in the same override.
        EXPECT_NE(
            overrides[0].params.find("\"width\":" + std::to_string(row.width) + ",\"height\":900"),
            std::string::npos)
            << overrides[0].params;
    }
}

// The hidden full-page box is read as it stands: checked, the page is laid
// out at its full height and taken beyond the viewport; unchecked, the
// viewport alone is taken.
TEST_F(Commands, FullPageBox)
{
    for (bool fullPage : { true, false }) {
        SCOPED_TRACE(fullPage);
        Interactive(kUrl);
        chkFullPage()->setChecked(fullPage);
        edtWait()->setText(QStringLiteral("0"));
        btnShot()->click();
        chromium->LoadEnd(kUrl);
        RunPage();
        // A full-page capture may send several overrides, the first still at the viewport's
        // height. It is enough that one of them has the 3000 px the scripted page measures, and
        // with the box unchecked none may have it.
        bool fullHeight = false;
        for (const auto& call :
            chromium->CallsOf(QStringLiteral("Emulation.setDeviceMetricsOverride")))
            fullHeight = fullHeight || call.params.find("\"height\":3000") != std::string::npos;
        EXPECT_EQ(fullHeight, fullPage);
        const auto shots = chromium->CallsOf(QStringLiteral("Page.captureScreenshot"));
        ASSERT_EQ(shots.size(), 1u);
        // Both values are looked for in full, so a call that leaves the key out fails the
        // unchecked case too.
        EXPECT_NE(shots[0].params.find(fullPage ? "\"captureBeyondViewport\":true"
                                                : "\"captureBeyondViewport\":false"),
            std::string::npos)
            << shots[0].params;
        EXPECT_TRUE(Status().startsWith(fullPage ? QStringLiteral("Done: 1440 x 3000 px")
                                                 : QStringLiteral("Done: 1440 x 900 px")))
            << Status().toStdString();
    }
}

// A new address: viewport override first, so the page is laid out at the
// requested width from its first paint, then the load; the capture follows
// the load's end.
TEST_F(Commands, CaptureLoadsANewAddressAndCapturesIt)
{
    Interactive();
    cboWidth()->setEditText(QStringLiteral("1024"));
    // Starting on the Result tab makes the later check of the current tab mean something: Capture
    // itself has to bring the Browser tab forward.
    pcMain()->setCurrentWidget(tsResult());
    btnShot()->click();

    EXPECT_EQ(chromium->loadedUrls, QStringList { kUrl });
    ASSERT_EQ(ordered->callsAtLoad.size(), 1u);
    const auto overrides = chromium->CallsOf(QStringLiteral("Emulation.setDeviceMetricsOverride"));
    ASSERT_EQ(overrides.size(), 1u);
    EXPECT_NE(overrides[0].params.find("\"width\":1024"), std::string::npos) << overrides[0].params;
    // That the override is the first call does not yet place it before the load; the count
    // recorded when the load began does.
    EXPECT_EQ(
        chromium->devToolsCalls[0].method, QStringLiteral("Emulation.setDeviceMetricsOverride"));
    EXPECT_GE(ordered->callsAtLoad[0], 1u) << "the override goes before the load";
    EXPECT_EQ(Status(), QStringLiteral("Loading ") + kUrl + QStringLiteral(" ..."));
    // A capture that loads starts at 15, while one that reuses the page on screen starts at 45, as
    // CaptureReusesTheLoadedPage checks.
    EXPECT_EQ(Progress(), 15);
    EXPECT_EQ(pcMain()->currentWidget(), tsBrowser());
    EXPECT_TRUE(btnStop()->isEnabled());
    EXPECT_FALSE(btnSavePng()->isEnabled());
    EXPECT_TRUE(LogHas(QStringLiteral("btnShotClick: options ok, url=") + kUrl
        + QStringLiteral(", viewport=1024, wait=1200")));

    chromium->LoadEnd(kUrl);
    // The 1200 ms come from the wait box as the window starts out; the 1500 ms default applies
    // only when the text in the box is not a whole number.
    EXPECT_EQ(
        Status(), QStringLiteral("Page loaded (HTTP 200). Waiting 1200 ms for lazy content..."));
    RunPage();
    EXPECT_EQ(chromium->CallsOf(QStringLiteral("Page.captureScreenshot")).size(), 1u);
    const QStringList files = ShotFiles();
    ASSERT_EQ(files.size(), 1);
    // No captureReply is set, so the page answers with an image of the clip it was asked for. A
    // file of 1440 x 3000 therefore also shows that the clip followed the measured page and not
    // the 1024 px in the width box.
    EXPECT_EQ(Pixels(ReadAll(files[0])), Pixels(SmallPng(1440, 3000)))
        << "the capture's own pixels";
    // The scripted page lays out at 1440 px whatever the viewport, and the status says so.
    EXPECT_EQ(Status(),
        "Done: 1440 x 3000 px (the page laid out at 1440 px, not the 1024 px asked), saved to "
            + files[0]);
    EXPECT_EQ(Progress(), 100);
    EXPECT_EQ(pcMain()->currentWidget(), tsResult());
    EXPECT_TRUE(btnSavePng()->isEnabled());
    EXPECT_FALSE(btnStop()->isEnabled());
    // The count is still one at the end: taking the image did not load the page again.
    EXPECT_EQ(chromium->loadedUrls.size(), 1);
}

// The key goes to the line edit inside the combo box, which by default would both handle Return
// and add the typed text to its list. The test holds the window to one capture and an unchanged
// list.
TEST_F(Commands, EnterInTheWidthBoxPressesCapture)
{
    Interactive();
    cboWidth()->setEditText(QStringLiteral("1000"));
    QTest::keyClick(cboWidth()->lineEdit(), Qt::Key_Return);
    // A second press would show up here, because the page is still loading and Capture would load
    // it again.
    EXPECT_EQ(chromium->loadedUrls, QStringList { kUrl }) << "one press, one capture";
    const auto overrides = chromium->CallsOf(QStringLiteral("Emulation.setDeviceMetricsOverride"));
    ASSERT_EQ(overrides.size(), 1u);
    EXPECT_NE(overrides[0].params.find("\"width\":1000"), std::string::npos) << overrides[0].params;
    EXPECT_EQ(cboWidth()->count(), 6) << "a typed width is not added as a preset";
}

// Capture takes the page on screen without reloading it only when that page
// has finished loading at exactly the address in the box. A command's new
// load ends what an earlier page had finished.
TEST_F(Commands, CaptureReusesTheLoadedPage)
{
    const QString other = QStringLiteral("http://127.0.0.1:8000/b.html");
    struct Row {
        const char* name;
        bool otherPageBefore; // another page was opened and had loaded
        Command first;
        bool firstLoadEnds;
        QString secondUrl;
        bool reuses;
    } rows[] = {
        { "Open finished, same address", false, Command::Open, true, kUrl, true },
        { "Capture finished, same address", false, Command::Capture, true, kUrl, true },
        { "Open still loading", true, Command::Open, false, kUrl, false },
        { "Capture still loading", true, Command::Capture, false, kUrl, false },
        { "other address", false, Command::Open, true, other, false },
        { "letter case differs", false, Command::Open, true,
            QStringLiteral("http://127.0.0.1:8000/A.html"), false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TMainForm& f = Interactive(kUrl);
        // Leaves a finished page behind before the load that does not end. If the window kept that
        // finished state when the new load began, Capture would take kUrl as loaded although only
        // b.html ever was.
        if (row.otherPageBefore) {
            edtUrl()->setText(other);
            btnOpen()->click();
            chromium->LoadEnd(other);
            edtUrl()->setText(kUrl);
        }
        Press(f, row.first);
        if (row.firstLoadEnds) {
            // The page is run to the end as well, so that a first command that was Capture has
            // completed its shot before the second press.
            chromium->LoadEnd(kUrl);
            RunPage();
        }
        edtUrl()->setText(row.secondUrl);
        // Differs from the 1440 px the first command used, so a reused page has to be laid out
        // anew and the change can be seen in the calls.
        cboWidth()->setEditText(QStringLiteral("768"));
        const size_t callsBefore = chromium->devToolsCalls.size();
        const qsizetype loads = chromium->loadedUrls.size();
        NewLogLines();
        // Enter in the address box presses Capture.
        QTest::keyClick(edtUrl(), Qt::Key_Return);

        // Only the start of the log line: the reuse case adds the address for an exact match, the
        // reload case filters by this part so that the line is missed whatever its address.
        const QString unchanged = QStringLiteral(
            "btnShotClick: URL unchanged -> capturing the current page state (no reload) [");
        if (row.reuses) {
            EXPECT_EQ(chromium->loadedUrls.size(), loads);
            EXPECT_TRUE(NewLogLines().contains(unchanged + kUrl + QStringLiteral("]")));
            EXPECT_EQ(Status(), QStringLiteral("Capturing the current page (waiting 1200 ms)..."));
            EXPECT_EQ(Progress(), 45);
            EXPECT_TRUE(Running("tmrWait"));
            // The new width waits too: the override for 768 px goes out with the measuring step,
            // after the countdown.
            EXPECT_EQ(chromium->devToolsCalls.size(), callsBefore)
                << "nothing sent before the wait";
            RunPage();
            // The measuring step lays the page out at the new width first.
            bool sawNewWidth = false;
            // Starts at the calls made since the press, so an override from the first command
            // cannot satisfy the check.
            for (size_t i = callsBefore; i < chromium->devToolsCalls.size(); ++i)
                if (chromium->devToolsCalls[i].method
                        == QLatin1String("Emulation.setDeviceMetricsOverride")
                    && chromium->devToolsCalls[i].params.find("\"width\":768") != std::string::npos)
                    sawNewWidth = true;
            EXPECT_TRUE(sawNewWidth);
            EXPECT_EQ(Progress(), 100);
            EXPECT_EQ(chromium->loadedUrls.size(), loads);
        } else {
            // Exactly one more load, also for the address that differs only in letter case:
            // /A.html and /a.html are different pages to the window.
            EXPECT_EQ(chromium->loadedUrls.size(), loads + 1);
            EXPECT_EQ(chromium->loadedUrls.back(), row.secondUrl);
            EXPECT_TRUE(NewLogLines().filter(unchanged).isEmpty());
            EXPECT_EQ(Progress(), 15);
        }
    }
}

TEST_F(Commands, OpenLoadsWithoutCapturing)
{
    Interactive();
    btnOpen()->click();
    EXPECT_EQ(chromium->loadedUrls, QStringList { kUrl });
    // Open sends no viewport override, though its log line names the width. The width is applied
    // when a capture follows.
    EXPECT_TRUE(chromium->CallsOf(QStringLiteral("Emulation.setDeviceMetricsOverride")).empty());
    EXPECT_EQ(Status(), QStringLiteral("Loading ") + kUrl + QStringLiteral(" ..."));
    EXPECT_EQ(Progress(), 0) << "the Clear Cache command stays available";
    EXPECT_TRUE(LogHas(QStringLiteral("btnOpenClick: url=") + kUrl + ", viewport=1440"));

    chromium->LoadEnd(kUrl);
    // Lets any step that might be pending run to its end, so the missing screenshot call means
    // that none was scheduled.
    RunPage();
    EXPECT_EQ(Status(),
        QStringLiteral("Page loaded. Interact with it in the Browser tab, then click Capture."));
    EXPECT_TRUE(chromium->CallsOf(QStringLiteral("Page.captureScreenshot")).empty());
}

// Stop ends the countdown that would lead into the capture.
TEST_F(Commands, Stop)
{
    struct Row {
        const char* name;
        bool loadEnded;
    } rows[] = { { "while loading", false }, { "during the settle wait", true } };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new window and browser for each row, which is why stopLoads is expected to be exactly
        // 1 both times.
        Interactive();
        btnShot()->click();
        if (row.loadEnded) {
            chromium->LoadEnd(kUrl);
            ASSERT_TRUE(Running("tmrWait"));
        }
        btnStop()->click();
        EXPECT_EQ(chromium->stopLoads, 1);
        EXPECT_FALSE(Running("tmrWait"));
        EXPECT_FALSE(btnStop()->isEnabled());
        EXPECT_EQ(Status(), QStringLiteral("Stopped."));
        EXPECT_EQ(Progress(), 0);
        // A countdown that survived Stop would run out here and measure the page, so the absence
        // of Page.getLayoutMetrics shows that the capture was really dropped.
        RunPage();
        EXPECT_TRUE(chromium->CallsOf(QStringLiteral("Page.getLayoutMetrics")).empty());
    }
}

// Before the first result neither Save As nor its menu item does anything.
TEST_F(Commands, SaveAsWithoutAScreenshot)
{
    Interactive();
    EXPECT_FALSE(btnSavePng()->isEnabled());
    EXPECT_FALSE(mnuSaveAs()->isEnabled());
    // Qt ignores a click on a disabled button, so the dialog count stays at 0 without a message to
    // the user.
    btnSavePng()->click();
    mnuSaveAs()->trigger();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(dialogRuns, 0);
}

TEST_F(Commands, SaveAs)
{
    // The reply below refers to this image instead of copying it, so it has to outlive the
    // captures of the test. It is also what the saved files are compared with.
    const QByteArray png = SmallPng(1440, 3000);
    captureReply = [&png](int) { return std::make_pair(true, CaptureReply(png)); };
    const QString existing = tempDir.filePath(QStringLiteral("existing.png"));
    // A folder where the file would go: the write fails whoever runs the test.
    const QString folder = tempDir.filePath(QStringLiteral("taken.png"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The rows run in order against the same folder. A row with an empty written path expects the
    // existing file to keep its old bytes, whether the save was declined, cancelled or failed.
    struct Row {
        const char* name;
        QString chosen; // empty: the user cancels
        bool replace; // the answer to the question about an existing file
        QString written;
        QStringList questions;
        QStringList messages;
        QString status; // empty: the capture's own
    } rows[] = {
        { "new file, suffix added", tempDir.filePath(QStringLiteral("picked")), false,
            tempDir.filePath(QStringLiteral("picked.png")), {}, {},
            "Saved to: " + tempDir.filePath(QStringLiteral("picked.png")) },
        { "existing file, replaced", existing, true, existing,
            { "Save As | " + existing + " already exists.\r\nDo you want to replace it?" }, {},
            "Saved to: " + existing },
        { "existing file, kept", existing, false, QString(),
            { "Save As | " + existing + " already exists.\r\nDo you want to replace it?" }, {},
            {} },
        { "cancelled", QString(), false, QString(), {}, {}, {} },
        { "a folder of that name", folder, true, QString(),
            { "Save As | " + folder + " already exists.\r\nDo you want to replace it?" },
            { "The screenshot could not be saved to\n" + folder + "\n\nIs a directory" },
            "Saving to " + folder + " failed: Is a directory" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Written afresh for each row, because the row that replaces the file would otherwise
        // leave a picture where later rows expect the old bytes.
        QFile old(existing);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        old.write("old bytes");
        old.close();
        // A capture of the page, whose image the window holds afterwards.
        Interactive();
        edtWait()->setText(QStringLiteral("0"));
        btnShot()->click();
        chromium->LoadEnd(kUrl);
        RunPage();
        // Kept because a save that is declined or cancelled must leave this text standing, file
        // name included.
        const QString done = Status();
        ASSERT_TRUE(done.startsWith(QStringLiteral("Done: "))) << done.toStdString();
        ASSERT_TRUE(mnuSaveAs()->isEnabled());
        messages.clear();
        messageKinds.clear();
        questions.clear();
        answerYes = row.replace;
        // Holds references to the current row, so it is assigned again in each pass and must not
        // be called after the pass has ended.
        chooseSavePath = [&](QFileDialog& dialog) {
            EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
            EXPECT_EQ(dialog.nameFilters(),
                QStringList(
                    { QStringLiteral("PNG image (*.png)"), QStringLiteral("All files (*)") }));
            // This suffix turns the chosen name picked into picked.png, the file the first row
            // expects.
            EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("png"));
            // The window asks itself, once.
            EXPECT_TRUE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
            // A first Save As opens where the capture went.
            EXPECT_EQ(
                dialog.directory().absolutePath(), QDir(services.Home.ShotsDir).absolutePath());
            const QString proposed = QFileInfo(dialog.selectedFiles().value(0)).fileName();
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^shot_\\d{8}_\\d{6}\\.png$"))
                            .match(proposed)
                            .hasMatch())
                << proposed.toStdString();
            if (row.chosen.isEmpty())
                return false;
            dialog.selectFile(row.chosen);
            return true;
        };
        mnuSaveAs()->trigger();

        // One question at most: a second one from the dialog's side would mean that the user is
        // asked twice about the same file.
        EXPECT_EQ(questions, row.questions);
        EXPECT_EQ(messages, row.messages);
        if (!row.messages.isEmpty()) {
            EXPECT_EQ(messageKinds.back(), TMessageKind::Error);
        }
        EXPECT_EQ(Status(), row.status.isEmpty() ? done : row.status);
        // The bar still shows the finished capture; even a failed save does not take it back.
        EXPECT_EQ(Progress(), 100);
        if (row.written.isEmpty()) {
            QFile unchanged(existing);
            ASSERT_TRUE(unchanged.open(QIODevice::ReadOnly));
            EXPECT_EQ(unchanged.readAll(), QByteArray("old bytes"));
            continue;
        }
        QFile file(row.written);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(Pixels(file.readAll()), Pixels(png));
    }
    // Five rows with one dialog each, so a save that fails or is declined does not open the dialog
    // again.
    EXPECT_EQ(dialogRuns, 5);
}

// The next Save As opens in the folder the last one saved into.
TEST_F(Commands, SaveAsOpensWhereTheLastShotWent)
{
    Interactive();
    edtWait()->setText(QStringLiteral("0"));
    btnShot()->click();
    chromium->LoadEnd(kUrl);
    RunPage();
    QStringList folders;
    const QString elsewhere = tempDir.filePath(QStringLiteral("pictures"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    chooseSavePath = [&](QFileDialog& dialog) {
        // Noted before a file is selected, since selecting an absolute path can itself move the
        // dialog to another folder.
        folders << dialog.directory().absolutePath();
        dialog.selectFile(elsewhere + QStringLiteral("/a.png"));
        return true;
    };
    mnuSaveAs()->trigger();
    mnuSaveAs()->trigger();
    // The first dialog opens in the folder of the automatic shots. The second opens in pictures,
    // because the first save went to a.png there.
    EXPECT_EQ(folders, QStringList({ QDir(services.Home.ShotsDir).absolutePath(), elsewhere }));

    // Open Containing Folder shows that folder with the file selected.
    mnuOpenFolder()->trigger();
    EXPECT_EQ(shownFiles, QStringList { elsewhere + QStringLiteral("/a.png") });
    EXPECT_TRUE(openedUrls.isEmpty());
}

// Only the user's switch to the Result tab brings the preview back to its
// top-left corner; the commands' own switches leave it where it is.
TEST_F(Commands, TabSwitch)
{
    ShowForm();
    // Made much larger than the scroll area, so that both scroll bars have room for the positions
    // used below.
    imgPreview()->setPixmap(QPixmap(4000, 6000));
    imgPreview()->resize(4000, 6000);
    QTabBar* bar = pcMain()->tabBar();
    // Clicks the tab as the user would, in the middle of its rectangle, then handles pending
    // events so that the switch and the new layout are done before positions are read.
    const auto clickTab = [&](QWidget* page, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(bar, button, {}, bar->tabRect(pcMain()->indexOf(page)).center());
        QCoreApplication::processEvents();
    };
    const auto scrollAway = [&] {
        sbPreview()->horizontalScrollBar()->setValue(300);
        sbPreview()->verticalScrollBar()->setValue(500);
    };
    const auto at = [&] {
        return QPoint(
            sbPreview()->horizontalScrollBar()->value(), sbPreview()->verticalScrollBar()->value());
    };

    clickTab(tsResult());
    ASSERT_EQ(pcMain()->currentWidget(), tsResult());
    // A scroll bar limits a value to its maximum. With less room than 500 the preview could not be
    // moved as far as the checks below expect.
    ASSERT_GT(sbPreview()->verticalScrollBar()->maximum(), 500);
    scrollAway();
    clickTab(tsBrowser());
    clickTab(tsResult());
    EXPECT_EQ(at(), QPoint(0, 0)) << "the user's click";

    scrollAway();
    clickTab(tsResult()); // already the current page: no switch
    EXPECT_EQ(at(), QPoint(300, 500));
    clickTab(tsBrowser(), Qt::RightButton); // no switch either
    EXPECT_EQ(pcMain()->currentWidget(), tsResult());
    // Goes to the other tab and back without a click. The current page changes just as it does for
    // the user, so the window has to tell the two apart by more than the change itself.
    pcMain()->setCurrentWidget(tsBrowser());
    pcMain()->setCurrentWidget(tsResult());
    EXPECT_EQ(at(), QPoint(300, 500)) << "switches made by code";
}

TEST_F(Commands, ExitClosesTheWindow)
{
    TMainForm& f = Interactive();
    NewLogLines();
    mnuExit()->trigger();
    // The window is hidden but still there: the browser has been asked to close and has not
    // reported back, so the form can still receive the load error below.
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(chromium->closeBrowserCalls, std::vector<bool> { true });
    // From here on the window is closing: a failed load is no longer reported.
    chromium->LoadError(-102, QStringLiteral("net::ERR_FAILED"), kUrl);
    // The error is logged with closing=1 and then logged as suppressed. The log keeps a trace of
    // it while no message box appears over a window that is going away.
    EXPECT_EQ(NewLogLines(),
        QStringList({ "FormCloseQuery: close requested, browserReady=1, chromiumInit=1",
            "ChromiumLoadError: code=-102, text=[net::ERR_FAILED], url=[" + kUrl + "], closing=1",
            "ChromiumLoadError: suppressed benign abort (code=-102, closing=1)" }));
    EXPECT_TRUE(messages.isEmpty());
}

} // namespace
