#include "WindowParent.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

TCEFWindowParent::TCEFWindowParent(QWidget* owner)
    : QWidget(owner)
{
    // Everything is painted here; Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

void TCEFWindowParent::UpdateSize()
{
    if (OnResized)
        OnResized(size());
}

void TCEFWindowParent::ShowFrame(const QImage& frame)
{
    FFrame = frame;
    update();
}

void TCEFWindowParent::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QColor background = palette().color(QPalette::Window);
    if (FFrame.isNull()) {
        painter.fillRect(event->rect(), background);
        return;
    }
    // Scaled to fit with its proportions kept; the bars around it stay plain.
    const QSize fitted = FFrame.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(
        QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    const QRegion bars = QRegion(rect()).subtracted(QRegion(target));
    for (const QRect& r : bars)
        painter.fillRect(r, background);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, FFrame);
}

void TCEFWindowParent::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (OnResized)
        OnResized(event->size());
}
