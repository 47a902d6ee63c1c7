// Sizing the window to the requested viewport on a 1920 x 1200 work area.
#include "MainFormProbe.h"
#include "WindowFixture.h"
#include "WindowParent.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>

namespace {

using ViewportSizingTest = WindowTest;

QSize HostSize(const TMainForm& f)
{
    return f.findChild<QWidget*>(QStringLiteral("pnlBrowserHost"))->contentsRect().size();
}

TEST_F(ViewportSizingTest, WorkAreaIsTheTestScreen)
{
    ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry().size(), QSize(1920, 1200));
}

// The view takes the requested viewport, centred in the browser panel, which
// scrolls what the work area has no room for; the window never narrows past
// its top bar and stays inside the work area.
TEST_F(ViewportSizingTest, SizesTheBrowserAreaWithinTheWorkArea)
{
    struct Row {
        int width, height;
        QSize host; // the browser area afterwards; empty: not checked
        int frameWidth; // the window's outer width afterwards; 0: not checked
        int frameHeight;
    } rows[] = {
        { 1440, 900, { 1440, 900 }, 0, 0 },
        { 1024, 600, { 1024, 600 }, 0, 0 },
        { 375, 600, {}, 0, 0 },
        { 768, 1000, {}, 0, 0 },
        { 2560, 900, {}, 1900, 0 },
        { 1024, 5000, {}, 0, 1180 },
    };
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.width << "x" << row.height);
        form.reset();
        TMainForm& f = ShowForm(0);
        // A window manager-less desktop leaves the window where it was put.
        f.move(work.right() - 300, work.bottom() - 200);
        chromium->AfterCreated();
        NewLogLines();
        const int notified = chromium->resizeNotifications;
        TMainFormProbe::AdjustViewportSize(f, row.width, row.height);
        if (!row.host.isEmpty()) {
            EXPECT_EQ(HostSize(f), row.host) << LogLines().join('\n').toStdString();
        }
        if (row.frameWidth) {
            EXPECT_EQ(f.frameGeometry().width(), row.frameWidth);
        }
        if (row.frameHeight) {
            EXPECT_EQ(f.frameGeometry().height(), row.frameHeight);
        }
        auto* view = f.findChild<TCEFWindowParent*>();
        EXPECT_EQ(view->size(), QSize(row.width, row.height));
        // Centred where it fits.
        const QRect inHost(view->mapTo(pnlBrowserHost(), QPoint(0, 0)), view->size());
        const QSize host = HostSize(f);
        if (row.width <= host.width()) {
            EXPECT_LE(std::abs(inHost.left() - (host.width() - inHost.right() - 1)), 1);
        }
        // Every top-bar button whole inside the window, the window inside the work area.
        for (QPushButton* b : { btnOpen(), btnShot(), btnSavePng(), btnStop() })
            EXPECT_LE(b->geometry().right(), pnlTop()->width() - 1)
                << b->objectName().toStdString();
        EXPECT_TRUE(work.contains(f.frameGeometry())) << testing::PrintToString(f.frameGeometry());
        const QStringList lines = NewLogLines();
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[0].startsWith(
            QStringLiteral("AdjustViewportSize: request=%1x%2, windowState=normal, form=")
                .arg(row.width)
                .arg(row.height)));
        EXPECT_TRUE(lines[1].startsWith("AdjustViewportSize: after resize form="));
        EXPECT_GT(chromium->resizeNotifications, notified);
    }
}

TEST_F(ViewportSizingTest, NonPositiveSizeChangesNothing)
{
    TMainForm& f = ShowForm(0);
    chromium->AfterCreated();
    const QSize before = f.size();
    NewLogLines();
    const int notified = chromium->resizeNotifications;
    for (QSize request : { QSize(0, 900), QSize(1440, 0), QSize(-5, 900), QSize(1440, -1) }) {
        TMainFormProbe::AdjustViewportSize(f, request.width(), request.height());
        EXPECT_EQ(f.size(), before);
    }
    EXPECT_TRUE(NewLogLines().isEmpty());
    EXPECT_EQ(chromium->resizeNotifications, notified);
}

TEST_F(ViewportSizingTest, MaximizedWindowKeepsItsSize)
{
    TMainForm& f = ShowForm(0);
    chromium->AfterCreated();
    f.showMaximized();
    const QSize before = f.size();
    NewLogLines();
    const int notified = chromium->resizeNotifications;
    TMainFormProbe::AdjustViewportSize(f, 1024, 768);
    EXPECT_EQ(f.size(), before);
    const QStringList lines = NewLogLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(
        lines[0].startsWith("AdjustViewportSize: request=1024x768, windowState=maximized, "));
    EXPECT_EQ(lines[1],
        QStringLiteral("AdjustViewportSize: window is MAXIMIZED -> window size kept, so the layout "
                       "viewport stays at the maximized client width (%1 px) and the requested "
                       "1024 px is IGNORED")
            .arg(HostSize(f).width()));
    EXPECT_EQ(chromium->resizeNotifications, notified + 1); // still told
}

TEST_F(ViewportSizingTest, ResizesButDoesNotNotifyBeforeTheBrowserIsUp)
{
    TMainForm& f = ShowForm(1000);
    TMainFormProbe::AdjustViewportSize(f, 1000, 600);
    EXPECT_EQ(HostSize(f), QSize(1000, 600));
    EXPECT_EQ(chromium->resizeNotifications, 0);
}

TEST_F(ViewportSizingTest, GeometryTextShape)
{
    TMainForm& f = ShowForm(0);
    const QString text = TMainFormProbe::GeometryText(f);
    const QRegularExpression shape(
        "^form=(\\d+)x(\\d+)\\(client=(\\d+)x(\\d+)\\), host=(\\d+)x(\\d+), cefHost=(\\d+)x(\\d+), "
        "workArea=1920x1200$");
    const QRegularExpressionMatch m = shape.match(text);
    ASSERT_TRUE(m.hasMatch()) << text.toStdString();
    EXPECT_EQ(m.captured(1).toInt(), f.frameGeometry().width());
    EXPECT_EQ(m.captured(3).toInt(), f.width());
    EXPECT_EQ(m.captured(5).toInt(), HostSize(f).width());
    EXPECT_EQ(m.captured(7).toInt(), f.findChild<TCEFWindowParent*>()->width());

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
