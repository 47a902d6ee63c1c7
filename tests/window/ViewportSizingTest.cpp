// The live view at the requested viewport in a window the user sizes, on a
// 1920 x 1200 work area.
#include "MainFormProbe.h"
#include "WindowFixture.h"
#include "WindowParent.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

namespace {

using ViewportSizingTest = WindowTest;

// The contents rectangle leaves out the panel's own frame, so this is the room the view really
// has.
QSize HostSize(const TMainForm& f)
{
    return f.findChild<QWidget*>(QStringLiteral("pnlBrowserHost"))->contentsRect().size();
}

// The sizes in the tests below count on this screen. On any other platform or screen setup this
// test fails first and names the cause.
TEST_F(ViewportSizingTest, WorkAreaIsTheTestScreen)
{
    ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(1920, 1200));
}

QScrollArea* BrowserScroll(const TMainForm& f)
{
    return f.findChild<QScrollArea*>(QStringLiteral("sbBrowser"));
}

// The window keeps the size and place the user gave it; the view keeps the
// requested viewport: whole and centred where it fits, shrunk to the panel's
// height where it is taller (down to half size), scrolled sideways where it
// is wider.
TEST_F(ViewportSizingTest, TheWindowKeepsItsGeometryAndTheViewTheViewport)
{
    // The normal window is 1080 x 741, so a 900 high view must shrink. At half size 2560 is still
    // 1280 wide, more than the window, hence the sideways bar. Half of 5000 is 2500, far above the
    // panel's height, hence the vertical one.
    struct Row {
        const char* name;
        int width, height;
        bool maximized;
        bool whole; // shown at 1:1
        bool sideways; // the panel scrolls sideways
        bool upDown; // the panel scrolls up and down (below half size)
    } rows[] = {
        { "fits", 375, 500, false, true, false, false },
        { "maximized, narrow", 375, 900, true, true, false, false },
        { "maximized, wide", 1440, 800, true, true, false, false },
        { "taller than the panel", 1024, 900, false, false, false, false },
        { "wider and taller", 2560, 900, false, false, true, false },
        { "far taller", 1024, 5000, false, false, false, true },
    };
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // ShowForm reuses a form that exists. Dropping it gives each row a new window and a new
        // fake browser with its own counters.
        form.reset();
        TMainForm& f = ShowForm(0);
        chromium->AfterCreated();
        if (row.maximized)
            f.showMaximized();
        else
            f.setGeometry(262, 169, 1080, 741);
        // Delivers the pending show and resize events, so that the geometry recorded next is the
        // settled one.
        QCoreApplication::processEvents();
        const QRect before = f.geometry();
        // Discards the lines logged while opening, so that the count below covers the one call.
        NewLogLines();
        const int notified = chromium->resizeNotifications;
        TMainFormProbe::AdjustViewportSize(f, row.width, row.height);
        QCoreApplication::processEvents();
        EXPECT_EQ(f.geometry(), before);
        EXPECT_TRUE(work.contains(f.frameGeometry())) << testing::PrintToString(f.frameGeometry());

        auto* view = f.findChild<TCEFWindowParent*>();
        EXPECT_EQ(view->PageSize(), QSize(row.width, row.height));
        const QSize host = HostSize(f);
        if (row.whole) {
            EXPECT_EQ(view->size(), QSize(row.width, row.height));
            const QRect inHost(view->mapTo(pnlBrowserHost(), QPoint(0, 0)), view->size());
            // Compares the left gap with the right one. QRect::right() is left + width - 1, hence
            // the extra 1. With a host 1060 wide and a view of 375 the gaps are 342 and 343: an
            // odd remainder may leave one pixel.
            EXPECT_LE(std::abs(inHost.left() - (host.width() - inHost.right() - 1)), 1);
        } else {
            // Its proportions kept.
            EXPECT_NEAR(
                double(view->width()) / view->height(), double(row.width) / row.height, 0.01);
            // Half size is the floor of the shrinking: a 1024 wide request never shows narrower
            // than 512.
            EXPECT_GE(view->width() * 2, row.width);
        }
        QScrollArea* scroll = BrowserScroll(f);
        EXPECT_EQ(scroll->horizontalScrollBar()->isVisible(), row.sideways);
        EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), row.upDown);

        const QStringList lines = NewLogLines();
        // Stops the test here on any other count, as both lines are indexed below.
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[0].startsWith(
            QStringLiteral("AdjustViewportSize: request=%1x%2, windowState=%3, form=")
                .arg(row.width)
                .arg(row.height)
                .arg(row.maximized ? "maximized" : "normal")));
        EXPECT_TRUE(lines[1].startsWith("AdjustViewportSize: after resize form="));
        EXPECT_GT(chromium->resizeNotifications, notified);
    }
}

// The user's resize moves the view with it: shrunk while the panel is too
// short, whole again once there is room.
TEST_F(ViewportSizingTest, TheViewFollowsTheUsersResize)
{
    TMainForm& f = ShowForm(0);
    chromium->AfterCreated();
    f.resize(1080, 741);
    TMainFormProbe::AdjustViewportSize(f, 1024, 800);
    auto* view = f.findChild<TCEFWindowParent*>();
    QCoreApplication::processEvents();
    // The starting point has to be a shrunk view, or growing back to full size below would prove
    // nothing.
    ASSERT_LT(view->height(), 800);
    f.resize(1400, 1150);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->size(), QSize(1024, 800));
    f.resize(800, 600);
    QCoreApplication::processEvents();
    // An 800 high view may shrink to 400 at the least, so this needs a panel of at least that
    // height in the 600 high window. The page size stays as requested, since only the picture is
    // scaled.
    EXPECT_LE(view->height(), HostSize(f).height());
    EXPECT_EQ(view->PageSize(), QSize(1024, 800));
    EXPECT_EQ(f.size(), QSize(800, 600));
}

TEST_F(ViewportSizingTest, NonPositiveSizeChangesNothing)
{
    TMainForm& f = ShowForm(0);
    chromium->AfterCreated();
    const QSize before = f.size();
    auto* view = f.findChild<TCEFWindowParent*>();
    const QSize viewBefore = view->size();
    NewLogLines();
    const int notified = chromium->resizeNotifications;
    // Each request has one bad dimension beside a good one, so a check of width alone or height
    // alone would let some through.
    for (QSize request : { QSize(0, 900), QSize(1440, 0), QSize(-5, 900), QSize(1440, -1) }) {
        TMainFormProbe::AdjustViewportSize(f, request.width(), request.height());
        EXPECT_EQ(f.size(), before);
        EXPECT_EQ(view->size(), viewBefore);
        EXPECT_FALSE(view->HasPageSize());
    }
    // Read once after the loop, so it covers all four requests.
    EXPECT_TRUE(NewLogLines().isEmpty());
    EXPECT_EQ(chromium->resizeNotifications, notified);
}

TEST_F(ViewportSizingTest, SizesTheViewButDoesNotNotifyBeforeTheBrowserIsUp)
{
    // So many refusals keep the browser from being created, and AfterCreated is not called either.
    // The page size must be stored all the same.
    TMainForm& f = ShowForm(1000);
    TMainFormProbe::AdjustViewportSize(f, 1000, 500);
    EXPECT_EQ(f.findChild<TCEFWindowParent*>()->PageSize(), QSize(1000, 500));
    EXPECT_EQ(chromium->resizeNotifications, 0);
}

// The window opens inside the work area, however small the screen.
TEST_F(ViewportSizingTest, OpensInsideTheWorkArea)
{
    TMainForm& f = ShowForm(0);
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(work.contains(f.geometry())) << testing::PrintToString(f.geometry());
    // The work area's centre is x = 959, so 943 to 975 passes. The vertical place is not compared.
    EXPECT_LE(std::abs(f.frameGeometry().center().x() - work.center().x()), 16);
}

TEST_F(ViewportSizingTest, GeometryTextShape)
{
    TMainForm& f = ShowForm(0);
    const QString text = TMainFormProbe::GeometryText(f);
    // The odd groups hold the widths compared below. Heights are checked only for being digits.
    const QRegularExpression shape(
        "^form=(\\d+)x(\\d+)\\(client=(\\d+)x(\\d+)\\), host=(\\d+)x(\\d+), cefHost=(\\d+)x(\\d+), "
        "workArea=1920x1200$");
    const QRegularExpressionMatch m = shape.match(text);
    ASSERT_TRUE(m.hasMatch()) << text.toStdString();
    // The form figure includes the window frame, while the client figure leaves it out.
    EXPECT_EQ(m.captured(1).toInt(), f.frameGeometry().width());
    EXPECT_EQ(m.captured(3).toInt(), f.width());
    EXPECT_EQ(m.captured(5).toInt(), HostSize(f).width());
    EXPECT_EQ(m.captured(7).toInt(), f.findChild<TCEFWindowParent*>()->width());

    // The states are flags that can be combined: minimized wins over maximized, and full screen
    // counts as normal.
    struct Row {
        Qt::WindowStates state;
        const char* name;
    } rows[] = {
        { Qt::WindowNoState, "normal" },
        { Qt::WindowMinimized, "minimized" },
        { Qt::WindowMaximized, "maximized" },
        { Qt::WindowMinimized | Qt::WindowMaximized, "minimized" },
        { Qt::WindowFullScreen, "normal" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(WindowStateName(row.state), row.name);
}

} // namespace
