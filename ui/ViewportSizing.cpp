// The live page at the requested viewport, whatever the window's size: the
// window is the user's, the view in the Browser tab keeps the viewport and
// the panel around it scrolls or centres it. Also the window's first place
// and the geometry texts of the log.
#include "MainForm.h"

#include "Chromium.h"
#include "WindowParent.h"

#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace {

// Below half size the page is unreadable: it scrolls instead.
constexpr double kSmallestScale = 0.5;

QSize WorkArea()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().size() : QSize(0, 0);
}

} // namespace

void TMainForm::PlaceInWorkArea(const QSize& wanted)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        resize(wanted);
        return;
    }
    const QRect work = screen->availableGeometry();
    // The frame is not known before the first show; a title bar's worth is kept free.
    resize(wanted.boundedTo(work.size() - QSize(0, 32)));
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(work.center());
    move(std::max(frame.left(), work.left()), std::max(frame.top(), work.top()));
}

QString WindowStateName(Qt::WindowStates state)
{
    if (state & Qt::WindowMinimized)
        return QStringLiteral("minimized");
    if (state & Qt::WindowMaximized)
        return QStringLiteral("maximized");
    return QStringLiteral("normal");
}

QString TMainForm::GeometryText() const
{
    const QRect frame = frameGeometry();
    const int menu = MainMenu1 && MainMenu1->isVisible() ? MainMenu1->height() : 0;
    const QSize host = pnlBrowserHost ? pnlBrowserHost->contentsRect().size() : QSize(-1, -1);
    const QSize cefHost = FWindowParent ? FWindowParent->size() : QSize(-1, -1);
    const QSize work = WorkArea();
    return QStringLiteral("form=%1x%2(client=%3x%4), host=%5x%6, cefHost=%7x%8, workArea=%9x%10")
        .arg(frame.width())
        .arg(frame.height())
        .arg(width())
        .arg(height() - menu)
        .arg(host.width())
        .arg(host.height())
        .arg(cefHost.width())
        .arg(cefHost.height())
        .arg(work.width())
        .arg(work.height());
}

void TMainForm::AdjustViewportSize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    FormLog(QStringLiteral("AdjustViewportSize: request=") + QString::number(width)
        + QStringLiteral("x") + QString::number(height) + QStringLiteral(", windowState=")
        + WindowStateName(windowState()) + QStringLiteral(", ") + GeometryText());
    if (FWindowParent) {
        FWindowParent->SetPageSize(QSize(width, height));
        FitLiveView();
    }
    if (FWindowParent && FChromium && FChromium->Initialized()) {
        FWindowParent->UpdateSize();
        FChromium->NotifyMoveOrResizeStarted();
    }
    // The view was sized; the window kept its own.
    FormLog(QStringLiteral("AdjustViewportSize: after resize ") + GeometryText());
}

void TMainForm::FitLiveView()
{
    // Until a viewport is asked for, the view fills the panel.
    if (!FWindowParent || !FBrowserScroll || !pnlBrowserHost || !FWindowParent->HasPageSize())
        return;
    const QSize page = FWindowParent->PageSize();
    FBrowserScroll->setWidgetResizable(false);
    // Taller than the panel: shrunk to its height rather than a scrollbar of
    // the panel beside the page's own. A page wider than the panel scrolls.
    const QSize room = pnlBrowserHost->contentsRect().size();
    double scale = 1;
    if (page.height() > room.height() && room.height() > 0) {
        const int bar = page.width() * room.height() / page.height() > room.width()
            ? FBrowserScroll->horizontalScrollBar()->sizeHint().height()
            : 0;
        scale = std::max(kSmallestScale, double(room.height() - bar) / page.height());
    }
    const QSize shown(std::max(1, int(std::lround(page.width() * scale))),
        std::max(1, int(std::lround(page.height() * scale))));
    if (FWindowParent->size() != shown)
        FWindowParent->resize(shown);
}
