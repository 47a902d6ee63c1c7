// The window's commands: Capture, Open, Stop, Save As..., Exit and the tab
// switch, driven through their buttons, keys and menu items.
#include "CaptureSupport.h"

#include <QCheckBox>
#include <QComboBox>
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
    std::vector<size_t> callsAtLoad;
    void LoadURL(const QString& url) override
    {
        callsAtLoad.push_back(devToolsCalls.size());
        FakeChromium::LoadURL(url);
    }
};

class Commands : public CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        services.CreateChromium = [this](QObject* owner) {
            ordered = new OrderedChromium(owner);
            chromium = ordered;
            return ordered;
        };
        // The save dialog never opens: the test plays the user.
        services.RunSaveDialog = [this](QFileDialog& dialog) {
            ++dialogRuns;
            return chooseSavePath ? chooseSavePath(dialog) : false;
        };
    }

    // An interactive window whose browser is up, with an address typed in.
    TMainForm& Interactive(const QString& url = QStringLiteral("http://127.0.0.1:8000/a.html"))
    {
        TMainForm& f = ReadyForm();
        edtUrl()->setText(url);
        return f;
    }

    OrderedChromium* ordered = nullptr;
    int dialogRuns = 0;
    std::function<bool(QFileDialog&)> chooseSavePath;
};

const QString kUrl = QStringLiteral("http://127.0.0.1:8000/a.html");
const QString kNotReady
    = QStringLiteral("The browser is not ready yet. Please try again in a moment.");

enum class Command { Capture, Open };

void Press(TMainForm& f, Command command)
{
    f.findChild<QPushButton*>(command == Command::Capture ? "btnShot" : "btnOpen")->click();
}

// Neither command goes anywhere without a browser: a message interactively,
// exit code 4 for an automated Capture; Open has no automated branch.
TEST_F(Commands, BrowserNotReady)
{
    struct Row {
        const char* name;
        Command command;
        bool browserReady, initialized, autoMode;
        QStringList messages;
        std::vector<int> exits;
    } rows[] = {
        { "Capture, no browser yet", Command::Capture, false, false, false, { kNotReady }, {} },
        { "Capture, browser not initialised", Command::Capture, true, false, false, { kNotReady },
            {} },
        { "Capture, automated run", Command::Capture, false, false, true, {}, { 4 } },
        { "Open, no browser yet", Command::Open, false, false, false, { kNotReady }, {} },
        { "Open, automated run", Command::Open, false, false, true, { kNotReady }, {} },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TMainForm& f = Interactive();
        f.FBrowserReady = row.browserReady;
        chromium->initialized = row.initialized;
        f.FAutoMode = row.autoMode;
        messages.clear();
        exitCodes.clear();
        Press(f, row.command);
        EXPECT_EQ(messages, row.messages);
        EXPECT_EQ(exitCodes, row.exits);
        EXPECT_TRUE(chromium->loadedUrls.isEmpty());
        EXPECT_TRUE(chromium->devToolsCalls.empty());
        EXPECT_EQ(Progress(), 0);
    }
}

// An address box that is empty or blank is refused before anything moves.
TEST_F(Commands, NoAddress)
{
    struct Row {
        const char* name;
        Command command;
        QString text;
        bool autoMode;
        QStringList messages;
        std::vector<int> exits;
    } rows[] = {
        { "Capture, empty", Command::Capture, QString(), false, { "Please enter a URL." }, {} },
        { "Capture, blanks only", Command::Capture, QStringLiteral("  \t "), false,
            { "Please enter a URL." }, {} },
        { "Capture, automated run", Command::Capture, QString(), true, {}, { 2 } },
        { "Open, blanks only", Command::Open, QStringLiteral("   "), false,
            { "Please enter a URL." }, {} },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TMainForm& f = Interactive(row.text);
        f.FAutoMode = row.autoMode;
        f.FLastUrl = kUrl;
        messages.clear();
        exitCodes.clear();
        Press(f, row.command);
        EXPECT_EQ(messages, row.messages);
        EXPECT_EQ(exitCodes, row.exits);
        EXPECT_TRUE(chromium->loadedUrls.isEmpty());
        EXPECT_TRUE(chromium->devToolsCalls.empty());
        EXPECT_EQ(f.FLastUrl, kUrl) << "a refused command changes nothing";
        EXPECT_TRUE(f.FOptions.Url.isEmpty()) << "the options were reset before the refusal";
    }
}

TEST_F(Commands, OptionsFromControls)
{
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
    TMainForm& f = Interactive(QStringLiteral("  127.0.0.1:8000/a.html "));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.widthText.toStdString() + " / " + row.waitText.toStdString());
        cboWidth()->setEditText(row.widthText);
        edtWait()->setText(row.waitText);
        TShotOptions options;
        options.AutoMode = true;
        options.OutPath = QStringLiteral("/tmp/out.png");
        options.Height = 700;
        f.ReadOptionsFromControls(options);
        EXPECT_EQ(options.Width, row.width);
        EXPECT_EQ(options.WaitMs, row.waitMs);
        EXPECT_EQ(options.Url, QStringLiteral("https://127.0.0.1:8000/a.html"));
        EXPECT_EQ(options.Height, 900);
        EXPECT_EQ(options.MaxPageHeight, 30000);
        EXPECT_FALSE(options.AutoMode);
        EXPECT_TRUE(options.OutPath.isEmpty());
    }
    // The hidden full-page box is read as it stands.
    chkFullPage()->setChecked(false);
    TShotOptions options;
    f.ReadOptionsFromControls(options);
    EXPECT_FALSE(options.FullPage);
}

// A new address: viewport override first, so the page is laid out at the
// requested width from its first paint, then the load; the capture follows
// the load's end.
TEST_F(Commands, CaptureLoadsANewAddressAndCapturesIt)
{
    TMainForm& f = Interactive();
    cboWidth()->setEditText(QStringLiteral("1024"));
    pcMain()->setCurrentWidget(tsResult());
    btnShot()->click();

    EXPECT_EQ(chromium->loadedUrls, QStringList { kUrl });
    ASSERT_EQ(ordered->callsAtLoad.size(), 1u);
    const auto overrides = chromium->CallsOf(QStringLiteral("Emulation.setDeviceMetricsOverride"));
    ASSERT_EQ(overrides.size(), 1u);
    EXPECT_NE(overrides[0].params.find("\"width\":1024"), std::string::npos) << overrides[0].params;
    EXPECT_EQ(
        chromium->devToolsCalls[0].method, QStringLiteral("Emulation.setDeviceMetricsOverride"));
    EXPECT_GE(ordered->callsAtLoad[0], 1u) << "the override goes before the load";
    EXPECT_EQ(Status(), QStringLiteral("Loading ") + kUrl + QStringLiteral(" ..."));
    EXPECT_EQ(Progress(), 15);
    EXPECT_EQ(Progress(), 15);
    EXPECT_EQ(pcMain()->currentWidget(), tsBrowser());
    EXPECT_EQ(f.FLastUrl, kUrl);
    EXPECT_FALSE(f.FPageLoaded);
    EXPECT_TRUE(btnStop()->isEnabled());
    EXPECT_FALSE(btnSavePng()->isEnabled());
    EXPECT_TRUE(LogHas(QStringLiteral("btnShotClick: options ok, url=") + kUrl
        + QStringLiteral(", viewport=1024, wait=1200")));

    chromium->LoadEnd(kUrl);
    EXPECT_EQ(
        Status(), QStringLiteral("Page loaded (HTTP 200). Waiting 1200 ms for lazy content..."));
    Pump();
    EXPECT_EQ(chromium->CallsOf(QStringLiteral("Page.captureScreenshot")).size(), 1u);
    EXPECT_FALSE(f.FPngBytes.isEmpty());
    EXPECT_EQ(Progress(), 100);
    EXPECT_EQ(chromium->loadedUrls.size(), 1);
}

TEST_F(Commands, EnterInTheWidthBoxPressesCapture)
{
    TMainForm& f = Interactive();
    cboWidth()->setEditText(QStringLiteral("1000"));
    QTest::keyClick(cboWidth()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(chromium->loadedUrls, QStringList { kUrl }) << "one press, one capture";
    EXPECT_EQ(f.FOptions.Width, 1000);
    EXPECT_EQ(cboWidth()->count(), 6) << "a typed width is not added as a preset";
}

// Capture takes the page on screen without reloading it only when that page
// has finished loading at exactly the address in the box.
TEST_F(Commands, CaptureReusesTheLoadedPage)
{
    struct Row {
        const char* name;
        Command first;
        bool firstLoadEnds;
        QString secondUrl;
        bool reuses;
    } rows[] = {
        { "Open finished, same address", Command::Open, true, kUrl, true },
        { "Capture finished, same address", Command::Capture, true, kUrl, true },
        { "Open still loading", Command::Open, false, kUrl, false },
        { "other address", Command::Open, true, QStringLiteral("http://127.0.0.1:8000/b.html"),
            false },
        { "letter case differs", Command::Open, true,
            QStringLiteral("http://127.0.0.1:8000/A.html"), false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TMainForm& f = Interactive(kUrl);
        Press(f, row.first);
        if (row.firstLoadEnds) {
            chromium->LoadEnd(kUrl);
            Pump();
        }
        edtUrl()->setText(row.secondUrl);
        cboWidth()->setEditText(QStringLiteral("768"));
        const size_t callsBefore = chromium->devToolsCalls.size();
        NewLogLines();
        // Enter in the address box presses Capture.
        QTest::keyClick(edtUrl(), Qt::Key_Return);

        const QString unchanged = QStringLiteral(
            "btnShotClick: URL unchanged -> capturing the current page state (no reload) [");
        if (row.reuses) {
            EXPECT_EQ(chromium->loadedUrls.size(), 1);
            EXPECT_TRUE(NewLogLines().contains(unchanged + kUrl + QStringLiteral("]")));
            EXPECT_EQ(Status(), QStringLiteral("Capturing the current page (waiting 1200 ms)..."));
            EXPECT_EQ(Progress(), 45);
            EXPECT_TRUE(Running("tmrWait"));
            EXPECT_EQ(chromium->devToolsCalls.size(), callsBefore)
                << "nothing sent before the wait";
            Pump();
            // The measuring step lays the page out at the new width first.
            bool sawNewWidth = false;
            for (size_t i = callsBefore; i < chromium->devToolsCalls.size(); ++i)
                if (chromium->devToolsCalls[i].method
                        == QLatin1String("Emulation.setDeviceMetricsOverride")
                    && chromium->devToolsCalls[i].params.find("\"width\":768") != std::string::npos)
                    sawNewWidth = true;
            EXPECT_TRUE(sawNewWidth);
            EXPECT_EQ(Progress(), 100);
            EXPECT_EQ(chromium->loadedUrls.size(), 1);
        } else {
            EXPECT_EQ(chromium->loadedUrls.size(), 2);
            EXPECT_EQ(chromium->loadedUrls.back(), row.secondUrl);
            EXPECT_TRUE(NewLogLines().filter(unchanged).isEmpty());
            EXPECT_EQ(Progress(), 15);
        }
    }
}

TEST_F(Commands, OpenLoadsWithoutCapturing)
{
    TMainForm& f = Interactive();
    btnOpen()->click();
    EXPECT_EQ(chromium->loadedUrls, QStringList { kUrl });
    EXPECT_TRUE(chromium->CallsOf(QStringLiteral("Emulation.setDeviceMetricsOverride")).empty());
    EXPECT_EQ(Status(), QStringLiteral("Loading ") + kUrl + QStringLiteral(" ..."));
    EXPECT_EQ(Progress(), 0) << "the Clear Cache command stays available";
    EXPECT_TRUE(f.FOpenPending);
    EXPECT_FALSE(f.FPageLoaded);
    EXPECT_TRUE(LogHas(QStringLiteral("btnOpenClick: url=") + kUrl + ", viewport=1440"));

    chromium->LoadEnd(kUrl);
    Pump();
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
        EXPECT_EQ(Progress(), 0);
        Pump();
        EXPECT_TRUE(chromium->CallsOf(QStringLiteral("Page.getLayoutMetrics")).empty());
    }
}

TEST_F(Commands, SaveAsWithoutAScreenshot)
{
    Interactive();
    btnSavePng()->setEnabled(true);
    btnSavePng()->click();
    mnuSaveAs()->trigger();
    EXPECT_EQ(messages,
        QStringList(
            { "There is no screenshot to save yet.", "There is no screenshot to save yet." }));
    EXPECT_EQ(dialogRuns, 0);
}

TEST_F(Commands, SaveAs)
{
    const QByteArray png = SmallPng(7, 5);
    const QString existing = tempDir.filePath(QStringLiteral("existing.png"));
    struct Row {
        const char* name;
        QString chosen; // empty: the user cancels
        QString written;
        QStringList messages;
    } rows[] = {
        { "new file, suffix added", tempDir.filePath(QStringLiteral("picked")),
            tempDir.filePath(QStringLiteral("picked.png")), {} },
        { "existing file, no question", existing, existing, {} },
        { "cancelled", QString(), QString(), {} },
        { "folder missing", tempDir.filePath(QStringLiteral("missing/x.png")), QString(),
            { "Saving failed. Please check the permissions of the target path." } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile old(existing);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        old.write("old bytes");
        old.close();
        TMainForm& f = Interactive();
        f.FPngBytes = png;
        f.FSavedPath = QStringLiteral("/somewhere/auto.png");
        f.SetStatus(stDone, QStringLiteral("Done"));
        messages.clear();
        chooseSavePath = [&row](QFileDialog& dialog) {
            EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
            EXPECT_EQ(dialog.nameFilters(),
                QStringList(
                    { QStringLiteral("PNG image (*.png)"), QStringLiteral("All files (*)") }));
            EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("png"));
            EXPECT_TRUE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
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

        EXPECT_EQ(messages, row.messages);
        EXPECT_EQ(f.FSavedPath, QStringLiteral("/somewhere/auto.png"));
        if (row.written.isEmpty()) {
            EXPECT_EQ(Status(), QStringLiteral("Done"));
            QFile unchanged(existing);
            ASSERT_TRUE(unchanged.open(QIODevice::ReadOnly));
            EXPECT_EQ(unchanged.readAll(), QByteArray("old bytes"));
            continue;
        }
        QFile file(row.written);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), png);
        EXPECT_EQ(Status(), QStringLiteral("Saved to: ") + row.written);
        EXPECT_EQ(Progress(), 100);
    }
    EXPECT_EQ(dialogRuns, 4);
}

// Only the user's switch to the Result tab brings the preview back to its
// top-left corner; the commands' own switches leave it where it is.
TEST_F(Commands, TabSwitch)
{
    ShowForm();
    imgPreview()->setPixmap(QPixmap(4000, 6000));
    imgPreview()->resize(4000, 6000);
    QTabBar* bar = pcMain()->tabBar();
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
    pcMain()->setCurrentWidget(tsBrowser());
    pcMain()->setCurrentWidget(tsResult());
    EXPECT_EQ(at(), QPoint(300, 500)) << "switches made by code";
}

TEST_F(Commands, ExitClosesTheWindow)
{
    TMainForm& f = Interactive();
    mnuExit()->trigger();
    EXPECT_TRUE(f.FClosing);
    EXPECT_EQ(chromium->closeBrowserCalls, std::vector<bool> { true });
}

} // namespace
