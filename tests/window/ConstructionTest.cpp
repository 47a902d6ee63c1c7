// The window as construction leaves it: layout, fields, timers, log, icon,
// status line and the window's own messages.
#include "FormHelpers.h"
#include "MainFormProbe.h"
#include "WindowFixture.h"
#include "WindowParent.h"

#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QTimer>

// Outside any namespace, as the resource functions are.
static void DropIconResource()
{
    // The macro declares the resource function where it is used, so inside a namespace it would
    // name a different function and fail to link. That is why these two helpers stand above the
    // anonymous namespace.
    Q_CLEANUP_RESOURCE(lumacap);
}
static void RestoreIconResource()
{
    // Resource registration belongs to the whole process, not to one window. Each drop has to be
    // followed by this call, or windows built later in the same run would find no icon.
    Q_INIT_RESOURCE(lumacap);
}

namespace {

using ConstructionTest = WindowTest;

TEST_F(ConstructionTest, LeavesEveryObjectCreatedAndEveryTimerStopped)
{
    TMainForm& f = MakeForm();
    ASSERT_NE(chromium, nullptr);
    EXPECT_EQ(chromium->parent(), &f); // the window owns its browser
    const auto views = f.findChildren<TCEFWindowParent*>();
    // An ASSERT, because views[0] is read on the next line and must exist.
    ASSERT_EQ(views.size(), 1);
    EXPECT_FALSE(views[0]->isVisible()); // placed by the show handler
    EXPECT_EQ(MainForm, &f);

    struct Row {
        const char* name;
        int interval;
    } rows[] = { { "tmrRetry", 250 }, { "tmrCloseWatchdog", 500 }, { "tmrWait", 250 },
        { "tmrQuiet", 250 }, { "tmrShotGrace", 150 } };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTimer* timer = Timer(row.name);
        ASSERT_NE(timer, nullptr);
        EXPECT_FALSE(timer->isActive());
        EXPECT_EQ(timer->interval(), row.interval);
        // A repeating timer fires until it is stopped, so code that starts one of these also has
        // to stop it.
        EXPECT_FALSE(timer->isSingleShot());
    }

    EXPECT_TRUE(Status().isEmpty());
    EXPECT_EQ(Progress(), 0);

    // Nothing asked the browser for anything yet.
    EXPECT_EQ(chromium->createCalls, 0);
    EXPECT_TRUE(chromium->devToolsCalls.empty());
}

TEST_F(ConstructionTest, LogsFormCreateBeforeTheConstructorBody)
{
    TMainForm& f = MakeForm();
    const QString self = PtrHex(&f);
    const QStringList lines = LogLines();
    // The log holds addresses that change from run to run, so the expected lines are built from
    // the live objects of this form.
    const QStringList expected = {
        "FormCreate: begin [this=" + self + "]",
        "FormCreate: DFM loaded, pcMain=" + PtrHex(pcMain()) + ", edtUrl=" + PtrHex(edtUrl())
            + ", btnShot=" + PtrHex(btnShot()),
        "FormCreate: TCEFWindowParent created",
        "FormCreate: TChromium created and handlers wired",
        "FormCreate: capture session created",
        "FormCreate: retry timer created",
        "FormCreate: close watchdog timer created",
        "FormCreate: preview mouse-wheel handler installed",
    };
    // There are eight expected lines, and the checks below index three more, at 8, 9 and 10. Fewer
    // than eleven lines must end the test here instead of reading past the list.
    ASSERT_GE(lines.size(), expected.size() + 3);
    EXPECT_EQ(lines.mid(0, expected.size()), expected);
    // Only the start is compared, since the value after "big=" is not known in advance.
    EXPECT_TRUE(lines[expected.size()].startsWith("LoadAppIcon: MAINICON set, big="))
        << lines[expected.size()].toStdString();
    EXPECT_EQ(lines[expected.size() + 1], "FormCreate: end");
    // The body runs after the create handler and finds its objects made.
    const QString body = lines[expected.size() + 2];
    EXPECT_EQ(body,
        "TMainForm ctor body [this=" + self + ", chromium=" + PtrHex(chromium)
            + ", timer=" + PtrHex(Timer("tmrRetry")) + "]");
    // The comparison above would also hold if both sides printed a null pointer, because PtrHex
    // turns null into eight zeros. These two checks rule that case out.
    EXPECT_FALSE(body.contains("chromium=00000000"));
    EXPECT_FALSE(body.contains("timer=00000000"));
    // The lower bound above protects the indexing; this one makes the count exact, so an extra log
    // line during construction fails the test.
    EXPECT_EQ(lines.size(), expected.size() + 3);
}

TEST_F(ConstructionTest, ShowsTheDesignedControls)
{
    TMainForm& f = MakeForm();
    EXPECT_EQ(f.windowTitle(), "Lumacap 1.0");
    EXPECT_EQ(f.objectName(), "MainForm");
    EXPECT_EQ(edtUrl()->text(), TMainForm::SampleStartUrl());
    EXPECT_TRUE(TMainForm::SampleStartUrl().startsWith("https://"));
    EXPECT_TRUE(TMainForm::SampleStartUrl().contains("example.com"));
    EXPECT_EQ(cboWidth()->currentIndex(), 3);
    EXPECT_EQ(cboWidth()->currentText(), "1440");
    EXPECT_TRUE(cboWidth()->isEditable());
    QStringList presets;
    for (int i = 0; i < cboWidth()->count(); ++i)
        presets << cboWidth()->itemText(i);
    EXPECT_EQ(presets, QStringList({ "375", "768", "1024", "1440", "1920", "2560" }));
    EXPECT_EQ(pcMain()->currentWidget(), tsBrowser());
    EXPECT_EQ(pcMain()->tabText(0), "Browser");
    EXPECT_EQ(pcMain()->tabText(1), "Result");
    EXPECT_EQ(edtWait()->text(), "1200");
    EXPECT_TRUE(chkFullPage()->isChecked());
    EXPECT_TRUE(btnShot()->isDefault());
    EXPECT_FALSE(f.windowIcon().isNull());
    EXPECT_FALSE(sbStatus()->isSizeGripEnabled());

    // A child widget reports itself visible only once its window is shown, so the visibility and
    // geometry checks below depend on this call.
    f.show();
    // The top bar is a layout: each control in its row, caption and whether it shows.
    struct Row {
        QWidget* control;
        int row;
        QString caption;
        bool visible;
    } rows[] = {
        { lblUrl(), 0, "URL:", true },
        { edtUrl(), 0, {}, true },
        { btnOpen(), 0, "Open", true },
        { btnShot(), 0, "Capture", true },
        { btnSavePng(), 0, "Save As...", true },
        { btnStop(), 0, "Stop", true },
        { lblWidth(), 1, "Viewport width:", true },
        { cboWidth(), 1, {}, true },
        { lblWait(), 1, "Wait (ms):", false },
        { edtWait(), 1, {}, false },
        { chkFullPage(), 1, "Full page", false },
    };
    for (const Row& row : rows) {
        ASSERT_NE(row.control, nullptr);
        SCOPED_TRACE(row.control->objectName().toStdString());
        EXPECT_EQ(row.control->parentWidget(), pnlTop());
        EXPECT_EQ(row.control->isVisible(), row.visible);
        // Captions are compared for labels and buttons only, so the empty captions given for the
        // edit and combo boxes are never read. The check box counts as a button, and its text is
        // checked even though it is hidden.
        if (auto* label = qobject_cast<QLabel*>(row.control)) {
            EXPECT_EQ(label->text(), row.caption);
        }
        if (auto* button = qobject_cast<QAbstractButton*>(row.control)) {
            EXPECT_EQ(button->text(), row.caption);
        }
        // A layout does not place hidden widgets, so their geometry says nothing about the row
        // they belong to.
        if (row.visible) {
            const int centre = row.control->geometry().center().y();
            // The tallest-looking neighbour is not searched for; the edit box stands for row 0 and
            // the combo box for row 1. The cast gives both branches a common pointer type.
            const QWidget* box = row.row == 0 ? static_cast<QWidget*>(edtUrl()) : cboWidth();
            const int rowCentre = box->geometry().center().y();
            // Centres are whole pixels, so controls of odd and even height on the same row can
            // differ by one.
            EXPECT_LE(std::abs(centre - rowCentre), 1) << "out of its row";
        }
    }
    // The labels name their boxes for the keyboard (Alt and the letter).
    EXPECT_EQ(lblUrl()->buddy(), edtUrl());
    EXPECT_EQ(lblWidth()->buddy(), cboWidth());
    // No control covers the next one in its row, and each is at least as
    // large as its caption needs, at the designed width and at the narrowest.
    for (const int width : { 1080, f.minimumSizeHint().width() }) {
        SCOPED_TRACE(width);
        f.resize(width, f.height());
        // Lets posted layout work finish, so that the geometry read below belongs to the new
        // width.
        QCoreApplication::processEvents();
        for (const QList<QWidget*>& line :
            { QList<QWidget*> { lblUrl(), edtUrl(), btnOpen(), btnShot(), btnSavePng(), btnStop() },
                QList<QWidget*> { lblWidth(), cboWidth() } })
            for (qsizetype i = 0; i < line.size(); ++i) {
                if (i > 0) {
                    // right() is the last pixel inside the widget, x + width - 1. A control at x
                    // 10 and 20 wide ends at 29, so its neighbour may start at 30: touching
                    // passes, sharing a pixel does not.
                    EXPECT_LT(line[i - 1]->geometry().right(), line[i]->x())
                        << line[i - 1]->objectName().toStdString();
                }
                EXPECT_GE(line[i]->width(), line[i]->minimumSizeHint().width())
                    << line[i]->objectName().toStdString();
                EXPECT_LE(line[i]->geometry().right(), pnlTop()->width() - 1);
            }
    }
    // Half of a 1366 px screen, its frame included, tiles the window.
    EXPECT_LE(f.minimumSizeHint().width(), 1366 / 2 - 16);
    // Nothing to stop and nothing to save before the first capture.
    EXPECT_FALSE(btnStop()->isEnabled());
    EXPECT_FALSE(btnSavePng()->isEnabled());
    // The designed client area below the menu: the panel, the page control, the two bars.
    EXPECT_EQ(prgProgress()->height(), 15);
    EXPECT_EQ(sbStatus()->height(), 31);
    // The window's height includes the menu bar, so its height is added to leave 720 pixels for
    // the four parts summed below.
    f.resize(1080, 720 + MainMenu1()->height());
    QCoreApplication::processEvents();
    EXPECT_EQ(
        pnlTop()->height() + pcMain()->height() + prgProgress()->height() + sbStatus()->height(),
        720);
    // The progress bar's top is translated into window coordinates, because its own y() is
    // relative to its parent.
    EXPECT_LT(pcMain()->geometry().bottom(), prgProgress()->mapTo(&f, QPoint(0, 0)).y());
    // Keyboard order through the top panel.
    QStringList order;
    QWidget* w = edtUrl();
    // The focus chain is a ring, so the walk starts at edtUrl and must step once before testing
    // for the return. The limit of 12 names ends it in any case. Visibility is not tested, which
    // is why the hidden edtWait and chkFullPage appear in the expected order.
    do {
        // The combo box's own line edit and the tab bar are Qt's parts.
        if ((w->focusPolicy() & Qt::TabFocus) && !w->objectName().isEmpty()
            && !w->objectName().startsWith("qt_"))
            order << w->objectName();
        w = w->nextInFocusChain();
    } while (w != edtUrl() && order.size() < 12);
    EXPECT_EQ(order.mid(0, 9),
        QStringList({ "edtUrl", "btnOpen", "btnShot", "btnStop", "btnSavePng", "cboWidth",
            "edtWait", "chkFullPage", "pcMain" }));
}

// Every menu and item has its mnemonic, and the usual shortcuts are shown
// beside the items.
TEST_F(ConstructionTest, MenusCarryTheirItemsInOrder)
{
    TMainForm& f = MakeForm();
    // Flattens a menu into one string per item: "-" for a separator, otherwise the text, then a
    // tab and the shortcut if there is one. Reload with F5 becomes "&Reload\tF5".
    auto captions = [](QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions()) {
            QString caption = a->isSeparator() ? QStringLiteral("-") : a->text();
            if (!a->shortcut().isEmpty())
                caption += QLatin1Char('\t') + a->shortcut().toString();
            out << caption;
        }
        return out;
    };
    ASSERT_EQ(f.menuBar(), MainMenu1());
    QStringList titles;
    for (QAction* a : MainMenu1()->actions())
        titles << a->text();
    EXPECT_EQ(titles, QStringList({ "&File", "&View", "&Tools", "&Help" }));
    EXPECT_EQ(captions(f.findChild<QMenu*>("mnuView")),
        QStringList(
            { "Zoom &In\tCtrl++", "Zoom &Out\tCtrl+-", "&Actual Size\tCtrl+0", "&Fit to Width" }));
    EXPECT_EQ(captions(mnuFile()),
        QStringList({ "&Capture\tCtrl+Return", "&Open", "&Reload\tF5", "&Stop\tEsc", "-",
            "Save Screenshot &As...\tCtrl+S", "&Copy Image\tCtrl+C", "Open Containing &Folder", "-",
            "E&xit\tCtrl+Q" }));
    EXPECT_EQ(captions(mnuTools()), QStringList({ "&Page Options...", "&Clear Cache..." }));
    EXPECT_EQ(captions(mnuHelp()), QStringList({ "User &Manual\tF1", "-", "&About..." }));
    for (QAction* a : { mnuSaveAs(), mnuExit(), mnuClearCache(), mnuManual(), mnuAbout() })
        ASSERT_NE(a, nullptr);
}

TEST_F(ConstructionTest, SetStatusMovesTheBarOnlyForKnownStages)
{
    TMainForm& f = MakeForm();
    struct Row {
        int stage;
        int progress; // expected bar position afterwards
    } rows[] = { { 1, 15 }, { 2, 45 }, { 3, 65 }, { 4, 85 }, { 5, 100 }, { 7, 100 }, { -1, 100 },
        { 0, 0 }, { 6, 0 } };
    // All rows run on the same form, so their order matters. Stage 5 fills the bar to 100, and 7
    // and -1 then have to leave it there; run first, they would find it at 0. Stage 0 then brings
    // it from 100 back to 0.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stage);
        const QString text = QStringLiteral("stage %1").arg(row.stage);
        TMainFormProbe::SetStatus(f, row.stage, text);
        // The stage and the text are stored for unknown stages too; only the bar ignores them.
        EXPECT_EQ(TMainFormProbe::Stage(f), row.stage);
        EXPECT_EQ(Status(), text);
        EXPECT_EQ(Progress(), row.progress);
    }
}

TEST_F(ConstructionTest, StatusTipsDoNotWipeTheStatus)
{
    TMainForm& f = MakeForm();
    TMainFormProbe::SetStatus(f, 0, QStringLiteral("Stopped."));
    // Passing over a menu item sends an empty status tip to the window.
    QStatusTipEvent tip(QString {});
    // sendEvent delivers before it returns, so the status can be read at once. By default a main
    // window shows the tip in its status bar, and an empty tip would clear the text set above.
    QCoreApplication::sendEvent(&f, &tip);
    EXPECT_EQ(Status(), "Stopped.");
}

TEST_F(ConstructionTest, ResizeNotifiesOnlyAnInitialisedBrowser)
{
    TMainForm& f = MakeForm();
    // A hidden widget holds back its resize events until it is shown, so without this the resizes
    // below would notify nobody.
    f.show();
    f.resize(1000, 700);
    EXPECT_EQ(chromium->resizeNotifications, 0);
    chromium->initialized = true;
    // The width differs from the previous 1000 because resizing to the current size sends no
    // event.
    f.resize(1050, 700);
    EXPECT_GE(chromium->resizeNotifications, 1);
}

TEST_F(ConstructionTest, MissingIconIsAWarningOnly)
{
    MakeForm();
    const auto iconLines = [this] { return NewLogLines().filter("LoadAppIcon:"); };
    // Called for its side effect: it moves past the first window's icon line, so the next call
    // returns only what was logged since.
    iconLines();
    DropIconResource();
    // The old window is destroyed before another is made; the icon is looked up during
    // construction, so a new window is needed to see the missing resource.
    form.reset();
    MakeForm();
    // Restored as soon as the window is built, so that the third window below, and later tests,
    // find the icon again.
    RestoreIconResource();
    EXPECT_EQ(iconLines(), QStringList({ "LoadAppIcon: WARNING - MAINICON not found" }));
    form.reset();
    TMainForm& f = MakeForm();
    const QStringList again = iconLines();
    ASSERT_EQ(again.size(), 1);
    // The anchors demand the whole line, ending in exactly eight upper-case hex digits, the form
    // PtrHex produces.
    EXPECT_TRUE(QRegularExpression("^LoadAppIcon: MAINICON set, big=[0-9A-F]{8}$")
                    .match(again[0])
                    .hasMatch())
        << again[0].toStdString();
    // Every size the task bar and title bar ask for is drawn.
    for (int size : { 16, 32, 48, 256 })
        EXPECT_EQ(f.windowIcon().pixmap(size).width(), size) << size;
}

// Covers both ways of calling PtrHex, with a pointer and with an integer. Short values are padded
// on the left, so 0x1A2B gives 00001A2B. The braces reject a constant that does not fit, so the
// last value needs a 64-bit uintptr_t to compile.
TEST(PtrHex, EightUpperCaseDigits)
{
    EXPECT_EQ(PtrHex(nullptr), "00000000");
    EXPECT_EQ(PtrHex(uintptr_t { 0x1A2B }), "00001A2B");
    EXPECT_EQ(PtrHex(uintptr_t { 0xdeadbeef }), "DEADBEEF");
    EXPECT_EQ(PtrHex(reinterpret_cast<const void*>(uintptr_t { 0xabc })), "00000ABC");
    // A 64-bit address shows its low 32 bits.
    EXPECT_EQ(PtrHex(uintptr_t { 0x7f12345678 }), "12345678");
}

} // namespace
