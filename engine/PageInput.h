// The user's input in the Browser tab as the page's input commands: Qt's
// mouse, wheel, key and input method events become Input.dispatchMouseEvent,
// Input.dispatchKeyEvent and Input.insertText, at the page point under the
// pointer. Clicks are counted across presses (double and triple clicks).
#pragma once

#include "CefValue.h"

#include <QPointF>
#include <functional>
#include <string_view>

class QEvent;
class QInputMethodEvent;
class QKeyEvent;
class QMouseEvent;
class QWheelEvent;
class TCEFWindowParent;

class TPageInput {
public:
    using TSend = std::function<void(std::string_view method, const ICefDictionaryValue& params)>;
    // Milliseconds of a monotonic clock; tests drive time through it.
    using TClock = std::function<qint64()>;
    explicit TPageInput(TClock clock = {});

    // Sends the command for one event of view, if it has one; true when the
    // event was the page's (then nobody else should take it).
    bool Translate(QEvent* event, const TCEFWindowParent& view, const TSend& send);

private:
    bool Mouse(QMouseEvent* event, const TCEFWindowParent& view, const TSend& send);
    bool Wheel(QWheelEvent* event, const TCEFWindowParent& view, const TSend& send);
    bool Key(QKeyEvent* event, const TSend& send);
    bool InputMethod(QInputMethodEvent* event, const TSend& send);

    TClock FClock;
    Qt::MouseButton FClickButton = Qt::NoButton;
    int FClickCount = 0;
    QPointF FClickPos;
    qint64 FClickTime = -1; // of the last press; -1 before the first
    bool FPressOpen = false; // a press went out and its release has not
};
