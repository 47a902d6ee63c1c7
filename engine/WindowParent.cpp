#include "WindowParent.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

TCEFWindowParent::TCEFWindowParent(QWidget* owner)
    : QWidget(owner)
{
    // Everything is painted here; Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A click gives the keyboard to the page; composed text arrives as input
    // method events.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setMouseTracking(true);
}

void TCEFWindowParent::UpdateSize()
{
    if (OnResized)
        OnResized(PageSize());
}

void TCEFWindowParent::SetPageSize(const QSize& size)
{
    if (size == FPageSize)
        return;
    FPageSize = size;
    UpdateSize();
}

void TCEFWindowParent::ShowFrame(const QImage& frame, const TFrameMetadata& metadata)
{
    // A page laid out larger than the view (a capture's full-size layout)
    // comes shrunk to nothing legible; the last picture at 1:1 stays instead.
    const QSize page = PageSize();
    if (!FFrame.isNull() && metadata.DeviceWidth > 0
        && (metadata.DeviceWidth > page.width() + 1 || metadata.DeviceHeight > page.height() + 1))
        return;
    FFrame = frame;
    FMetadata = metadata;
    update();
}

QRect TCEFWindowParent::FrameRect() const
{
    if (FFrame.isNull())
        return QRect();
    // One frame pixel per device pixel, centred: a picture stretched up is
    // blurred. Only a frame larger than the panel shrinks, its proportions kept.
    const qreal ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1;
    const QSize natural = (QSizeF(FFrame.size()) / ratio).toSize();
    const QSize fitted = natural.width() <= width() && natural.height() <= height()
        ? natural
        : natural.scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

std::optional<QPointF> TCEFWindowParent::PagePoint(const QPointF& widgetPos) const
{
    return MapToPage(FrameRect(), FFrame.size(), FMetadata, widgetPos);
}

std::optional<QPointF> TCEFWindowParent::MapToPage(const QRect& target, const QSize& frameSize,
    const TFrameMetadata& metadata, const QPointF& widgetPos)
{
    if (target.isEmpty() || frameSize.isEmpty())
        return std::nullopt;
    const QPointF local = widgetPos - QPointF(target.topLeft());
    if (local.x() < 0 || local.y() < 0 || local.x() >= target.width()
        || local.y() >= target.height())
        return std::nullopt; // on the bars around the picture
    // The frame shows DeviceWidth CSS pixels across, whatever size the
    // browser encoded it at; without the browser's word, the frame's pixels.
    const double deviceWidth = metadata.DeviceWidth > 0 ? metadata.DeviceWidth : frameSize.width();
    const double zoom = target.width() / deviceWidth;
    const QPointF page(local.x() / zoom, local.y() / zoom - metadata.OffsetTop);
    const double deviceHeight
        = metadata.DeviceHeight > 0 ? metadata.DeviceHeight : frameSize.height() / zoom;
    if (page.y() < 0 || page.y() >= deviceHeight)
        return std::nullopt; // above or below the page's own content
    return page;
}

void TCEFWindowParent::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QColor background = palette().color(QPalette::Window);
    if (FFrame.isNull()) {
        painter.fillRect(event->rect(), background);
        return;
    }
    // The bars around the picture stay plain.
    const QRect target = FrameRect();
    const QRegion bars = QRegion(rect()).subtracted(QRegion(target));
    for (const QRect& r : bars)
        painter.fillRect(r, background);
    // Smoothing only where the frame had to shrink; at 1:1 it would blur.
    painter.setRenderHint(
        QPainter::SmoothPixmapTransform, target.size() * devicePixelRatioF() != FFrame.size());
    painter.drawImage(target, FFrame);
}

void TCEFWindowParent::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (OnResized)
        OnResized(PageSize());
}
