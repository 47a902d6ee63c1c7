// The mouse wheel over the preview: it scrolls 120 px a notch, sideways with
// Shift, wherever the focus is, and only while the Result tab is up.
#include "WindowFixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QWheelEvent>

namespace {

enum class Target { Address, Viewport, Picture, VerticalBar };
enum class Where { InPreview, PreviewTopLeft, RightOfPreview, OverAddress };
constexpr int kMax = -1; // stands for the bar's maximum

struct WheelCase {
    const char* name;
    bool resultTab;
    Target target; // the widget the wheel is addressed to
    Where where; // the cursor's place on the screen
    QPoint angle;
    Qt::KeyboardModifiers mods;
    QPoint start; // horizontal, vertical position before
    QPoint expected; // and after
};

class PreviewScrolling : public WindowTest { };

// As the window system delivers a wheel: to the widget it is addressed to,
// then up through the parents until one takes it.
void Deliver(
    QWidget* receiver, const QPoint& global, const QPoint& angle, Qt::KeyboardModifiers mods)
{
    for (QWidget* w = receiver; w; w = w->parentWidget()) {
        QWheelEvent wheel(QPointF(w->mapFromGlobal(global)), QPointF(global), QPoint(), angle,
            Qt::NoButton, mods, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(w, &wheel);
        if (wheel.isAccepted())
            return;
    }
}

TEST_F(PreviewScrolling, WheelRoutesAndSteps)
{
    const WheelCase rows[] = {
        { "hook: one notch towards the user", true, Target::Address, Where::InPreview, { 0, -120 },
            Qt::NoModifier, { 300, 500 }, { 300, 620 } },
        { "hook: away from the user", true, Target::Address, Where::InPreview, { 0, 120 },
            Qt::NoModifier, { 300, 500 }, { 300, 380 } },
        { "hook: Shift goes sideways", true, Target::Address, Where::InPreview, { 0, -120 },
            Qt::ShiftModifier, { 300, 500 }, { 420, 500 } },
        { "hook: Shift+wheel turned sideways by the platform", true, Target::Address,
            Where::InPreview, { -120, 0 }, Qt::ShiftModifier, { 300, 500 }, { 420, 500 } },
        { "hook: top-left corner is inside", true, Target::Address, Where::PreviewTopLeft,
            { 0, -120 }, Qt::NoModifier, { 300, 500 }, { 300, 620 } },
        { "hook: just right of the client area", true, Target::Address, Where::RightOfPreview,
            { 0, -120 }, Qt::NoModifier, { 300, 500 }, { 300, 500 } },
        { "hook: outside the preview", true, Target::Address, Where::OverAddress, { 0, -120 },
            Qt::NoModifier, { 300, 500 }, { 300, 500 } },
        { "hook: Browser tab active", false, Target::Address, Where::InPreview, { 0, -120 },
            Qt::NoModifier, { 300, 500 }, { 300, 500 } },
        { "hook: clamped at 0", true, Target::Address, Where::InPreview, { 0, 360 }, Qt::NoModifier,
            { 300, 50 }, { 300, 0 } },
        { "hook: clamped at the range", true, Target::Address, Where::InPreview, { 0, -360 },
            Qt::NoModifier, { 300, kMax }, { 300, kMax } },
        { "hook: sideways clamped at 0", true, Target::Address, Where::InPreview, { 0, 240 },
            Qt::ShiftModifier, { 100, 500 }, { 0, 500 } },
        { "hook: no turn", true, Target::Address, Where::InPreview, { 0, 0 }, Qt::NoModifier,
            { 300, 500 }, { 300, 500 } },
        // Addressed to the scroll box itself: its own event, once, not twice.
        { "own: viewport", true, Target::Viewport, Where::InPreview, { 0, -120 }, Qt::NoModifier,
            { 300, 500 }, { 300, 620 } },
        { "own: the picture passes it on", true, Target::Picture, Where::InPreview, { 0, -120 },
            Qt::NoModifier, { 300, 500 }, { 300, 620 } },
        { "own: Shift over the picture", true, Target::Picture, Where::InPreview, { 0, 120 },
            Qt::ShiftModifier, { 300, 500 }, { 180, 500 } },
        { "own: the scroll bar", true, Target::VerticalBar, Where::InPreview, { 0, -120 },
            Qt::NoModifier, { 300, 500 }, { 300, 620 } },
    };

    ShowForm();
    imgPreview()->setPixmap(QPixmap(4000, 6000));
    imgPreview()->resize(4000, 6000);
    QScrollBar* h = sbPreview()->horizontalScrollBar();
    QScrollBar* v = sbPreview()->verticalScrollBar();
    QWidget* client = sbPreview()->viewport();

    for (const WheelCase& row : rows) {
        SCOPED_TRACE(row.name);
        pcMain()->setCurrentWidget(row.resultTab ? tsResult() : tsBrowser());
        QCoreApplication::processEvents();
        if (row.resultTab) {
            ASSERT_GT(v->maximum(), 1000);
        }
        edtUrl()->setFocus();
        const auto value = [](QScrollBar* bar, int x) { return x == kMax ? bar->maximum() : x; };
        h->setValue(value(h, row.start.x()));
        v->setValue(value(v, row.start.y()));

        const QPoint origin = client->mapToGlobal(QPoint(0, 0));
        QPoint global;
        switch (row.where) {
        case Where::InPreview:
            global = origin + QPoint(40, 30);
            break;
        case Where::PreviewTopLeft:
            global = origin;
            break;
        case Where::RightOfPreview:
            global = origin + QPoint(client->width(), 30);
            break;
        case Where::OverAddress:
            global = edtUrl()->mapToGlobal(edtUrl()->rect().center());
            break;
        }
        QWidget* receiver = nullptr;
        switch (row.target) {
        case Target::Address:
            receiver = edtUrl();
            break;
        case Target::Viewport:
            receiver = client;
            break;
        case Target::Picture:
            receiver = imgPreview();
            break;
        case Target::VerticalBar:
            receiver = v;
            break;
        }
        Deliver(receiver, global, row.angle, row.mods);

        EXPECT_EQ(QPoint(h->value(), v->value()),
            QPoint(value(h, row.expected.x()), value(v, row.expected.y())));
    }
}

TEST_F(PreviewScrolling, HookIsInstalledAtCreationAndGoesWithTheWindow)
{
    ShowForm();
    EXPECT_TRUE(LogHas(QStringLiteral("FormCreate: preview mouse-wheel handler installed")));
    form.reset();
    // A wheel anywhere afterwards meets no trace of the window.
    QLineEdit other;
    QWheelEvent wheel(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, -120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&other, &wheel);
}

} // namespace
