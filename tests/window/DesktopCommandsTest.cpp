// The window as a desktop user drives it: keys and menu items, Stop in the
// middle of a capture, Reload, addresses that cannot be loaded, the icons of
// the boxes, the clipboard and where a new result opens.
#include "ScriptedPage.h"
#include "WindowParent.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

namespace {

const QString kUrl = QStringLiteral("http://127.0.0.1:8000/a.html");

class DesktopCommands : public ScriptedPageTest {
protected:
    // A live window that has the keyboard, with an address typed in.
    TMainForm& Active(const QString& url = kUrl)
    {
        TMainForm& f = LiveForm();
        edtUrl()->setText(url);
        edtWait()->setText(QStringLiteral("0"));
        f.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&f));
        return f;
    }

    // A whole capture of the scripted page, started by the Capture button.
    void Capture()
    {
        btnShot()->click();
        chromium->LoadEnd(kUrl);
        RunPage();
        ASSERT_TRUE(Status().startsWith(QStringLiteral("Done: "))) << Status().toStdString();
    }

    size_t Shots() const
    {
        return chromium->CallsOf(QStringLiteral("Page.captureScreenshot")).size();
    }
};

// Each key reaches its command from anywhere in the window, with the address
// box keeping the keys that edit text.
TEST_F(DesktopCommands, KeysReachTheirCommands)
{
    Active();
    QTest::keyClick(btnOpen(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(chromium->loadedUrls, QStringList { kUrl }) << "Ctrl+Return captures";
    EXPECT_TRUE(mnuStop()->isEnabled());
    QTest::keyClick(btnOpen(), Qt::Key_Escape);
    EXPECT_EQ(chromium->stopLoads, 1) << "Escape stops";
    EXPECT_EQ(Status(), QStringLiteral("Stopped."));

    QTest::keyClick(btnOpen(), Qt::Key_L, Qt::ControlModifier);
    EXPECT_TRUE(edtUrl()->hasFocus()) << "Ctrl+L goes to the address box";
    EXPECT_EQ(edtUrl()->selectedText(), kUrl);

    QTest::keyClick(btnOpen(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(form->isVisible()) << "Ctrl+Q closes the window";
    EXPECT_EQ(chromium->closeBrowserCalls, std::vector<bool> { true });

    Active();
    // Alt+F opens the File menu instead of typing into the address box.
    QTimer::singleShot(0, [this] {
        EXPECT_TRUE(mnuFile()->isVisible());
        mnuFile()->close();
    });
    QTest::keyClick(edtUrl(), Qt::Key_F, Qt::AltModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(edtUrl()->text(), kUrl);
}

// Stop during each stage of a capture ends it: nothing further is sent, no
// file is written, the page is given back its own layout, and a later
// capture runs whole.
TEST_F(DesktopCommands, StopEndsACaptureInAnyStage)
{
    struct Row {
        const char* name;
        const char* lastCall; // the capture has sent this and waits for its answer
        int pageHeight;
    } rows[] = {
        { "measuring", "Page.getLayoutMetrics", 3000 },
        { "taking the shot", "Page.captureScreenshot", 3000 },
        { "taking the first slab", "Page.captureScreenshot", 20000 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        pageHeight = row.pageHeight;
        Active();
        EXPECT_FALSE(btnStop()->isEnabled());
        btnShot()->click();
        EXPECT_TRUE(btnStop()->isVisible());
        EXPECT_TRUE(btnStop()->isEnabled());
        chromium->LoadEnd(kUrl);
        // Run the page until the call of this stage is out, unanswered.
        for (int i = 0; i < 200 && chromium->CallsOf(QLatin1String(row.lastCall)).empty(); ++i)
            RunPage(1);
        const auto pending = chromium->CallsOf(QLatin1String(row.lastCall));
        ASSERT_FALSE(pending.empty());

        const size_t stopAt = chromium->devToolsCalls.size();
        btnStop()->click();
        EXPECT_EQ(Status(), QStringLiteral("Stopped."));
        EXPECT_EQ(Progress(), 0);
        EXPECT_FALSE(btnStop()->isEnabled());
        EXPECT_FALSE(mnuStop()->isEnabled());
        const auto scrollbars = CallsSince(stopAt, "Emulation.setScrollbarsHidden");
        ASSERT_EQ(scrollbars.size(), 1u) << "the page gets its scrollbars back";
        EXPECT_NE(scrollbars[0].params.find("false"), std::string::npos) << scrollbars[0].params;
        // The late answer matches nothing any more.
        const size_t calls = chromium->devToolsCalls.size();
        chromium->Result(pending.back().id, true,
            std::string(row.lastCall) == "Page.captureScreenshot"
                ? kFitting
                : R"({"cssContentSize":{"width":1440,"height":3000}})");
        RunPage();
        EXPECT_EQ(Status(), QStringLiteral("Stopped."));
        EXPECT_TRUE(CallsSince(calls, "Page.captureScreenshot").empty());
        EXPECT_TRUE(ShotFiles().isEmpty());
        EXPECT_FALSE(btnSavePng()->isEnabled());

        // The next capture starts afresh and finishes.
        pageHeight = 3000;
        const size_t shots = Shots();
        Capture();
        EXPECT_EQ(Shots(), shots + 1);
        EXPECT_EQ(ShotFiles().size(), 1);
        for (const QString& file : ShotFiles())
            QFile::remove(file);
    }
}

// Closing in the middle of a capture asks nothing and writes nothing: the
// answers still on their way are not turned into a file.
TEST_F(DesktopCommands, ClosingDuringACaptureLeavesNoFile)
{
    Active();
    btnShot()->click();
    chromium->LoadEnd(kUrl);
    for (int i = 0; i < 200 && chromium->CallsOf(QStringLiteral("Page.captureScreenshot")).empty();
         ++i)
        RunPage(1);
    const auto shots = chromium->CallsOf(QStringLiteral("Page.captureScreenshot"));
    ASSERT_FALSE(shots.empty());
    form->close();
    EXPECT_TRUE(questions.isEmpty());
    chromium->Result(shots.back().id, true, FittingReply(shots.back().params));
    RunPage();
    EXPECT_TRUE(ShotFiles().isEmpty());
    EXPECT_TRUE(QDir(services.Home.ShotsDir)
                    .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
}

// Reload loads the page on screen again, as an Open does; before any page
// it is an Open of the typed address.
TEST_F(DesktopCommands, Reload)
{
    Active();
    QTest::keyClick(btnOpen(), Qt::Key_F5);
    EXPECT_EQ(chromium->loadedUrls, QStringList { kUrl }) << "nothing loaded yet: an Open";
    chromium->LoadEnd(kUrl);
    EXPECT_EQ(chromium->reloads, 0);

    QTest::keyClick(btnOpen(), Qt::Key_F5);
    EXPECT_EQ(chromium->reloads, 1);
    EXPECT_EQ(chromium->loadedUrls.size(), 1);
    EXPECT_EQ(Status(), QStringLiteral("Reloading ") + kUrl + QStringLiteral(" ..."));
    chromium->LoadEnd(kUrl);
    EXPECT_EQ(Status(),
        QStringLiteral("Page loaded. Interact with it in the Browser tab, then click Capture."));
    EXPECT_TRUE(chromium->CallsOf(QStringLiteral("Page.captureScreenshot")).empty());
}

// The status of a reload names the page as an Open does, its password masked.
TEST_F(DesktopCommands, ReloadHidesThePassword)
{
    const QString secret = QStringLiteral("http://user:pw@127.0.0.1:8000/a.html");
    Active();
    edtUrl()->setText(secret);
    btnOpen()->click();
    EXPECT_EQ(Status(), QStringLiteral("Loading http://user:***@127.0.0.1:8000/a.html ..."));
    chromium->LoadEnd(secret);
    QTest::keyClick(btnOpen(), Qt::Key_F5);
    EXPECT_EQ(chromium->reloads, 1);
    EXPECT_EQ(Status(), QStringLiteral("Reloading http://user:***@127.0.0.1:8000/a.html ..."));
}

// The address box follows the page the user browses to, and Capture then
// takes that page as it is; a capture's own navigation and text being typed
// leave the box alone.
TEST_F(DesktopCommands, TheAddressBoxFollowsTheLivePage)
{
    const QString followed = QStringLiteral("http://127.0.0.1:8000/b.html#part");
    Active();
    btnOpen()->click();
    chromium->LoadEnd(kUrl);
    chromium->AddressChange(followed);
    EXPECT_EQ(edtUrl()->text(), followed);
    btnShot()->click();
    EXPECT_EQ(chromium->loadedUrls, QStringList { kUrl }) << "no reload of the followed page";
    EXPECT_TRUE(LogHas(QStringLiteral("btnShotClick: URL unchanged -> capturing the current "
                                      "page state (no reload) [")
        + followed + QStringLiteral("]")));
    chromium->AddressChange(QStringLiteral("http://127.0.0.1:8000/during.html"));
    EXPECT_EQ(edtUrl()->text(), followed) << "a capture keeps its address";
    RunPage();

    edtUrl()->setFocus();
    edtUrl()->selectAll();
    QTest::keyClicks(edtUrl(), QStringLiteral("example.org"));
    chromium->AddressChange(QStringLiteral("http://127.0.0.1:8000/c.html"));
    EXPECT_EQ(edtUrl()->text(), QStringLiteral("example.org"));
}

// Text that cannot be an address is refused with a warning before anything
// is loaded; local hosts are completed with http.
TEST_F(DesktopCommands, AddressesTheWindowRefuses)
{
    struct Row {
        QString typed;
        QString loaded; // empty: refused
    } rows[] = {
        { "ht!tp://", {} },
        { "hello world", {} },
        { "localhost:99999", {} },
        { "127.0.0.1:8791/page.html", "http://127.0.0.1:8791/page.html" },
        { "localhost", "http://localhost" },
        { "example.com/a", "https://example.com/a" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed.toStdString());
        for (const char* button : { "btnShot", "btnOpen" }) {
            Active(row.typed);
            messages.clear();
            messageKinds.clear();
            Part<QPushButton>(button)->click();
            if (row.loaded.isEmpty()) {
                EXPECT_TRUE(chromium->loadedUrls.isEmpty());
                EXPECT_TRUE(chromium->devToolsCalls.empty());
                ASSERT_EQ(messages.size(), 1);
                EXPECT_TRUE(messages[0].startsWith(QStringLiteral("\"") + row.typed
                    + QStringLiteral("\" is not a valid address.")))
                    << messages[0].toStdString();
                EXPECT_EQ(messageKinds, std::vector<TMessageKind> { TMessageKind::Warning });
            } else {
                EXPECT_EQ(chromium->loadedUrls, QStringList { row.loaded });
                EXPECT_TRUE(messages.isEmpty());
            }
        }
    }
}

// A failed load warns, a failed capture is an error.
TEST_F(DesktopCommands, FailuresCarryTheirIcon)
{
    Active();
    btnOpen()->click();
    chromium->LoadError(-105, QStringLiteral("net::ERR_NAME_NOT_RESOLVED"), kUrl);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messageKinds, std::vector<TMessageKind> { TMessageKind::Warning });

    Active();
    messages.clear();
    messageKinds.clear();
    captureReply = [](int) { return std::make_pair(false, std::string(R"({"message":"no"})")); };
    btnShot()->click();
    chromium->LoadEnd(kUrl);
    RunPage();
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messageKinds.back(), TMessageKind::Error);
}

// Ctrl+C puts the result on the clipboard, except in a text box with a
// selection, which copies its own text.
TEST_F(DesktopCommands, CopyImage)
{
    captureReply = [](int) { return std::make_pair(true, CaptureReply(SmallPng(1440, 3000))); };
    Active();
    EXPECT_FALSE(mnuCopyImage()->isEnabled());
    QGuiApplication::clipboard()->clear();
    Capture();
    ASSERT_TRUE(mnuCopyImage()->isEnabled());
    QTest::keyClick(btnOpen(), Qt::Key_C, Qt::ControlModifier);
    const QImage copied = QGuiApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), QSize(1440, 3000));
    EXPECT_EQ(Status(), QStringLiteral("Image copied to the clipboard (1440 x 3000 px)."));

    // In the Result tab too, but not in the live page, whose own selection it is.
    QGuiApplication::clipboard()->clear();
    sbPreview()->setFocus();
    QTest::keyClick(sbPreview(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(1440, 3000));
    QGuiApplication::clipboard()->clear();
    pcMain()->setCurrentWidget(tsBrowser());
    auto* view = form->findChild<TCEFWindowParent*>();
    ASSERT_NE(view, nullptr);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(QGuiApplication::clipboard()->image().isNull());

    QGuiApplication::clipboard()->clear();
    edtUrl()->setFocus();
    edtUrl()->selectAll();
    QTest::keyClick(edtUrl(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kUrl);
    EXPECT_TRUE(QGuiApplication::clipboard()->image().isNull());
}

// Enter in the address box captures and leaves the focus there, with nothing
// selected: Ctrl+C is then Copy Image's, as the File menu says.
TEST_F(DesktopCommands, CtrlCAfterEnterInTheAddressBoxCopiesTheImage)
{
    captureReply = [](int) { return std::make_pair(true, CaptureReply(SmallPng(1440, 3000))); };
    Active();
    edtUrl()->setFocus();
    edtUrl()->deselect();
    QTest::keyClick(edtUrl(), Qt::Key_Return);
    chromium->LoadEnd(kUrl);
    RunPage();
    ASSERT_TRUE(Status().startsWith(QStringLiteral("Done: "))) << Status().toStdString();
    ASSERT_TRUE(edtUrl()->hasFocus())
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : "none");
    for (QLineEdit* box : { edtUrl(), edtWait() }) {
        QGuiApplication::clipboard()->clear();
        box->setFocus();
        box->deselect();
        QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(1440, 3000))
            << box->objectName().toStdString();
    }
}

// A new result is shown from its top-left corner, wherever the last one was
// left.
TEST_F(DesktopCommands, NewResultsOpenAtTheTop)
{
    pageWidth = 3000;
    pageHeight = 4000;
    Active();
    Capture();
    ASSERT_EQ(pcMain()->currentWidget(), tsResult());
    ASSERT_GT(sbPreview()->verticalScrollBar()->maximum(), 500);
    sbPreview()->verticalScrollBar()->setValue(500);
    sbPreview()->horizontalScrollBar()->setValue(300);
    Capture();
    EXPECT_EQ(sbPreview()->verticalScrollBar()->value(), 0);
    EXPECT_EQ(sbPreview()->horizontalScrollBar()->value(), 0);
}

// Open and Capture leave the window where and as large as the user put it.
TEST_F(DesktopCommands, OpenAndCaptureKeepTheWindowsGeometry)
{
    TMainForm& f = Active();
    f.setGeometry(262, 169, 1080, 741);
    QCoreApplication::processEvents();
    const QRect before = f.geometry();
    btnOpen()->click();
    chromium->LoadEnd(kUrl);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.geometry(), before);
    Capture();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.geometry(), before);
}

// Maximized, a narrow viewport is laid out at its own width in the Browser
// tab, and the capture is what the tab shows.
TEST_F(DesktopCommands, AMaximizedWindowShowsAndCapturesTheRequestedWidth)
{
    pageWidth = 375;
    TMainForm& f = Active();
    f.showMaximized();
    QCoreApplication::processEvents();
    cboWidth()->setEditText(QStringLiteral("375"));
    btnOpen()->click();
    chromium->LoadEnd(kUrl);
    auto* view = f.findChild<TCEFWindowParent*>();
    EXPECT_EQ(view->PageSize(), QSize(375, 900));
    EXPECT_EQ(view->width(), 375);
    Capture();
    const auto overrides = chromium->CallsOf(QStringLiteral("Emulation.setDeviceMetricsOverride"));
    ASSERT_FALSE(overrides.empty());
    EXPECT_NE(overrides.front().params.find("\"width\":375,"), std::string::npos)
        << overrides.front().params;
    const auto shots = chromium->CallsOf(QStringLiteral("Page.captureScreenshot"));
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_NE(shots[0].params.find("\"width\":375,"), std::string::npos) << shots[0].params;
    EXPECT_EQ(view->PageSize(), QSize(375, 900));
}

// What the window shows decides what its commands can do: the last capture
// stays the user's through Open and Reload, and goes once a new one starts.
TEST_F(DesktopCommands, TheResultStaysUsableUntilTheNextCapture)
{
    Active();
    Capture();
    const auto usable = [this] {
        return mnuSaveAs()->isEnabled() && mnuCopyImage()->isEnabled()
            && mnuOpenFolder()->isEnabled() && btnSavePng()->isEnabled()
            && !imgPreview()->pixmap().isNull();
    };
    ASSERT_TRUE(usable());
    for (const char* step : { "Reload", "Open" }) {
        SCOPED_TRACE(step);
        if (QLatin1String(step) == QLatin1String("Reload"))
            QTest::keyClick(btnOpen(), Qt::Key_F5);
        else
            btnOpen()->click();
        EXPECT_TRUE(usable());
        chromium->LoadEnd(kUrl);
        EXPECT_TRUE(usable());
        QGuiApplication::clipboard()->clear();
        mnuCopyImage()->trigger();
        EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(1440, 3000));
    }
    // A new capture: no old image beside greyed-out commands.
    edtUrl()->setText(QStringLiteral("http://127.0.0.1:8000/b.html"));
    btnShot()->click();
    EXPECT_TRUE(imgPreview()->pixmap().isNull());
    EXPECT_FALSE(mnuSaveAs()->isEnabled());
    EXPECT_FALSE(mnuCopyImage()->isEnabled());
}

// Stop is there while something loads, and only then.
TEST_F(DesktopCommands, StopIsDisabledOnceTheOpenedPageIsIn)
{
    Active();
    btnOpen()->click();
    EXPECT_TRUE(btnStop()->isEnabled());
    EXPECT_TRUE(mnuStop()->isEnabled());
    chromium->AddressChange(kUrl);
    chromium->LoadEnd(kUrl);
    EXPECT_FALSE(btnStop()->isEnabled());
    EXPECT_FALSE(mnuStop()->isEnabled());
}

// After a stopped or failed load the address box and the view agree.
TEST_F(DesktopCommands, TheAddressBoxNamesThePageInTheView)
{
    const QString other = QStringLiteral("http://127.0.0.1:8000/other.html");
    Active();
    btnOpen()->click();
    chromium->AddressChange(kUrl);
    chromium->LoadEnd(kUrl);

    // Stopped before the new page arrived: the old one is still shown.
    edtUrl()->setText(other);
    btnOpen()->click();
    btnStop()->click();
    EXPECT_EQ(edtUrl()->text(), kUrl);
    // Capture then takes the page shown, without loading another.
    const int loads = chromium->loadedUrls.size();
    btnShot()->click();
    EXPECT_EQ(chromium->loadedUrls.size(), loads);
    btnStop()->click();

    // Stopped once it arrived: the box keeps it.
    edtUrl()->setText(other);
    btnOpen()->click();
    chromium->AddressChange(other);
    btnStop()->click();
    EXPECT_EQ(edtUrl()->text(), other);

    // Failed: the box keeps the address to be corrected, and the browser's
    // blank page in the view says why it failed.
    const QString refused = QStringLiteral("http://127.0.0.1:9/");
    edtUrl()->setText(refused);
    btnOpen()->click();
    messages.clear();
    chromium->LoadError(-102, QStringLiteral("net::ERR_CONNECTION_REFUSED"), refused);
    EXPECT_EQ(edtUrl()->text(), refused);
    EXPECT_FALSE(btnStop()->isEnabled());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], LoadFailureText(refused, QStringLiteral("net::ERR_CONNECTION_REFUSED")));
    EXPECT_FALSE(messages[0].contains("ERR_")) << "the browser's name stays in the log";
    ASSERT_EQ(chromium->shownFailures.size(), 1u);
    EXPECT_EQ(chromium->shownFailures[0],
        QStringList({ QStringLiteral("This page could not be loaded"), refused,
            QStringLiteral("The server refused the connection (nothing listens there).") }));
}

} // namespace
