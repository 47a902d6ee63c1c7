// Sizing the window so that the visible browser has the requested viewport,
// as far as the desktop allows, and the geometry texts of the log.
#include "MainForm.h"

#include "Chromium.h"
#include "WindowParent.h"

#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <algorithm>

namespace {

constexpr int kWorkAreaMargin = 20;

QSize WorkArea()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().size() : QSize(0, 0);
}

} // namespace

int TMainForm::TopBarWidth() const
{
    int right = 0;
    if (pnlTop)
        for (const QWidget* child : pnlTop->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!child->isHidden())
                right = std::max(right, child->geometry().right() + 1);
    // The same margin on the right as the controls have on the left.
    return right > 0 ? right + 12 : 0;
}

void TMainForm::KeepInsideWorkArea()
{
    if (!isVisible() || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const QScreen* place = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!place)
        return;
    const QRect work = place->availableGeometry();
    const QRect frame = frameGeometry();
    QPoint at = frame.topLeft();
    at.setX(std::max(work.left(), std::min(at.x(), work.right() + 1 - frame.width())));
    at.setY(std::max(work.top(), std::min(at.y(), work.bottom() + 1 - frame.height())));
    if (at != frame.topLeft())
        move(at);
}

QString WindowStateName(Qt::WindowStates state)
{
    if (state & Qt::WindowMinimized)
        return QStringLiteral("minimized");
    if (state & Qt::WindowMaximized)
        return QStringLiteral("maximized");
    return QStringLiteral("normal");
}

// The client area is what lies below the menu bar, which Qt counts as part of the window.
int TMainForm::MenuBarHeight() const
{
    return MainMenu1 && MainMenu1->isVisible() ? MainMenu1->height() : 0;
}

QString TMainForm::GeometryText() const
{
    const QRect frame = frameGeometry();
    const QSize host = pnlBrowserHost ? pnlBrowserHost->contentsRect().size() : QSize(-1, -1);
    const QSize cefHost = FWindowParent ? FWindowParent->size() : QSize(-1, -1);
    const QSize work = WorkArea();
    return QStringLiteral("form=%1x%2(client=%3x%4), host=%5x%6, cefHost=%7x%8, workArea=%9x%10")
        .arg(frame.width())
        .arg(frame.height())
        .arg(width())
        .arg(height() - MenuBarHeight())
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
    const Qt::WindowStates state = windowState();
    FormLog(QStringLiteral("AdjustViewportSize: request=") + QString::number(width)
        + QStringLiteral("x") + QString::number(height) + QStringLiteral(", windowState=")
        + WindowStateName(state) + QStringLiteral(", ") + GeometryText());

    const auto notifyBrowser = [this] {
        if (FWindowParent && FChromium && FChromium->Initialized()) {
            FWindowParent->UpdateSize();
            FChromium->NotifyMoveOrResizeStarted();
        }
    };

    if (WindowStateName(state) == QLatin1String("maximized")) {
        if (FBrowserScroll)
            FBrowserScroll->setWidgetResizable(true);
        const int hostWidth = pnlBrowserHost ? pnlBrowserHost->contentsRect().width() : -1;
        FormLog(
            QStringLiteral("AdjustViewportSize: window is MAXIMIZED -> window size kept, so the "
                           "layout viewport stays at the maximized client width (")
            + QString::number(hostWidth) + QStringLiteral(" px) and the requested ")
            + QString::number(width) + QStringLiteral(" px is IGNORED"));
        notifyBrowser();
        return;
    }

    // Everything around the browser area (frame, menu, top panel, tab strip,
    // bars), measured as it is now.
    const QRect frame = frameGeometry();
    const QSize host = pnlBrowserHost ? pnlBrowserHost->contentsRect().size() : QSize(0, 0);
    const QSize work = WorkArea();
    int newWidth = width + (frame.width() - host.width());
    int newHeight = height + (frame.height() - host.height());
    if (newWidth > work.width() - kWorkAreaMargin)
        newWidth = work.width() - kWorkAreaMargin;
    if (newHeight > work.height() - kWorkAreaMargin)
        newHeight = work.height() - kWorkAreaMargin;

    // The sizes above are outer sizes; Qt sizes the area inside the frame.
    resize(
        newWidth - (frame.width() - this->width()), newHeight - (frame.height() - this->height()));
    // The view keeps the requested viewport whatever room the window has.
    if (FBrowserScroll && FWindowParent) {
        FBrowserScroll->setWidgetResizable(false);
        FWindowParent->resize(width, height);
    }
    KeepInsideWorkArea();

    notifyBrowser();
    FormLog(QStringLiteral("AdjustViewportSize: after resize ") + GeometryText());
}
