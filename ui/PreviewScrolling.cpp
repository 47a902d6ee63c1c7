// The mouse wheel over the preview: it scrolls, wherever the focus is.
#include "MainForm.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QWheelEvent>
#include <QtMath>
#include <algorithm>
#include <functional>
#include <utility>

namespace {

// The wheel's turn, and whether it is a sideways one: a platform that turns
// Shift+wheel sideways reports it as a horizontal angle.
int WheelDelta(const QWheelEvent& e, bool& sideways)
{
    const QPoint angle = e.angleDelta();
    sideways = angle.y() == 0 && angle.x() != 0;
    return sideways ? angle.x() : angle.y();
}

Qt::KeyboardModifiers ShiftState(const QWheelEvent& e, bool sideways)
{
    return (e.modifiers() & Qt::ShiftModifier) || sideways ? Qt::ShiftModifier : Qt::NoModifier;
}

// Every message the application takes passes through here first.
class TAppMessageHook : public QObject {
public:
    using THandler = std::function<bool(QObject* receiver, QEvent* message)>;
    TAppMessageHook(QObject* owner, THandler handler)
        : QObject(owner)
        , FHandler(std::move(handler))
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        return event->type() == QEvent::Wheel && FHandler(watched, event);
    }

private:
    THandler FHandler;
};

// The scroll box's own wheel: over its picture, its empty space or its bars.
class TPreviewWheelHook : public QObject {
public:
    using THandler = std::function<void(QObject* Sender, Qt::KeyboardModifiers Shift,
        int WheelDelta, const QPoint& MousePos, bool& Handled)>;
    TPreviewWheelHook(QObject* owner, THandler handler)
        : QObject(owner)
        , FHandler(std::move(handler))
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        auto* wheel = static_cast<QWheelEvent*>(event);
        bool sideways = false;
        const int delta = WheelDelta(*wheel, sideways);
        bool handled = false;
        FHandler(watched, ShiftState(*wheel, sideways), delta, wheel->globalPosition().toPoint(),
            handled);
        if (handled)
            wheel->accept();
        return handled;
    }

private:
    THandler FHandler;
};

} // namespace

void TMainForm::InstallPreviewWheel()
{
    FAppMessageHook = new TAppMessageHook(
        this, [this](QObject* receiver, QEvent* message) { return AppMessage(receiver, message); });
    qApp->installEventFilter(FAppMessageHook);
    if (sbPreview) {
        FPreviewWheelHook = new TPreviewWheelHook(this,
            [this](QObject* sender, Qt::KeyboardModifiers shift, int delta, const QPoint& at,
                bool& handled) { sbPreviewMouseWheel(sender, shift, delta, at, handled); });
        // The picture passes the wheel on to the viewport; the bars would
        // scroll by their own steps.
        sbPreview->viewport()->installEventFilter(FPreviewWheelHook);
        sbPreview->horizontalScrollBar()->installEventFilter(FPreviewWheelHook);
        sbPreview->verticalScrollBar()->installEventFilter(FPreviewWheelHook);
    }
}

void TMainForm::RemovePreviewWheel()
{
    if (FAppMessageHook)
        qApp->removeEventFilter(FAppMessageHook);
    delete FAppMessageHook;
    FAppMessageHook = nullptr;
    // Deleting the filter takes it off the scroll box's parts.
    delete FPreviewWheelHook;
    FPreviewWheelHook = nullptr;
}

bool TMainForm::AppMessage(QObject* receiver, QEvent* message)
{
    if (message->type() != QEvent::Wheel)
        return false;
    if (!pcMain || !tsResult || pcMain->currentWidget() != tsResult)
        return false;
    if (!sbPreview || !sbPreview->isVisible())
        return false;
    // Only widgets are addressed; the window system's first delivery to the
    // top-level window is not yet a message to any control.
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (!widget)
        return false;
    // A wheel over the scroll box itself is its own event's to handle.
    if (widget == sbPreview || sbPreview->isAncestorOf(widget))
        return false;
    auto* wheel = static_cast<QWheelEvent*>(message);
    const QPointF pos = wheel->globalPosition();
    const QPoint cursor(qFloor(pos.x()), qFloor(pos.y()));
    const QWidget* client = sbPreview->viewport();
    if (!QRect(client->mapToGlobal(QPoint(0, 0)), client->size()).contains(cursor))
        return false;
    bool sideways = false;
    const int delta = WheelDelta(*wheel, sideways);
    ScrollPreview(delta, ShiftState(*wheel, sideways));
    wheel->accept();
    return true;
}

void TMainForm::sbPreviewMouseWheel(QObject* /*Sender*/, Qt::KeyboardModifiers Shift,
    int WheelDelta, const QPoint& /*MousePos*/, bool& Handled)
{
    ScrollPreview(WheelDelta, Shift);
    Handled = true; // the scroll box must not scroll a second time
}

void TMainForm::ScrollPreview(int delta, Qt::KeyboardModifiers shift)
{
    if (!sbPreview || delta == 0)
        return;
    QScrollBar* bar = (shift & Qt::ShiftModifier) ? sbPreview->horizontalScrollBar()
                                                  : sbPreview->verticalScrollBar();
    // Up or left for a wheel turned away from the user; kept within the bar's range.
    const qint64 position = static_cast<qint64>(bar->value()) - delta;
    bar->setValue(static_cast<int>(std::clamp<qint64>(position, bar->minimum(), bar->maximum())));
}
