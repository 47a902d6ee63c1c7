/*
 * Turns one Qt event at a time into at most one protocol command and hands it straight to the
 * caller's send function; nothing is queued. Translate picks a handler by event type, and the
 * handler builds a parameter dictionary from the event. Mouse and wheel handlers ask the view for
 * the page point first, while key events go through KeyFacts, which looks the key up in tables and
 * number ranges. Only the mouse side keeps state between events: the last press and whether a
 * press is still open, so a view's events must reach the same object in order. A result of true
 * means the event is used up, even when no command was sent for it.
 */
#include "PageInput.h"

#include "WindowParent.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWheelEvent>
#include <memory>

namespace {

// The protocol's modifier bits.
int InputModifiers(Qt::KeyboardModifiers m)
{
    // The bits add up, so Ctrl+Shift gives 2 + 8 = 10. Other Qt modifiers, such as the keypad
    // flag, have no bit here and are dropped.
    int bits = 0;
    if (m & Qt::AltModifier)
        bits |= 1;
    if (m & Qt::ControlModifier)
        bits |= 2;
    if (m & Qt::MetaModifier)
        bits |= 4;
    if (m & Qt::ShiftModifier)
        bits |= 8;
    return bits;
}

QString ButtonName(Qt::MouseButton b)
{
    // Names the one button that caused an event; ButtonBits below describes the set still held. A
    // button without a name here becomes "none".
    switch (b) {
    case Qt::LeftButton:
        return QStringLiteral("left");
    case Qt::RightButton:
        return QStringLiteral("right");
    case Qt::MiddleButton:
        return QStringLiteral("middle");
    case Qt::BackButton:
        return QStringLiteral("back");
    case Qt::ForwardButton:
        return QStringLiteral("forward");
    default:
        return QStringLiteral("none");
    }
}

int ButtonBits(Qt::MouseButtons b)
{
    // A mask of the held buttons, numbered as in the DOM's buttons property: left and middle
    // together give 1 + 4 = 5.
    int bits = 0;
    if (b & Qt::LeftButton)
        bits |= 1;
    if (b & Qt::RightButton)
        bits |= 2;
    if (b & Qt::MiddleButton)
        bits |= 4;
    if (b & Qt::BackButton)
        bits |= 8;
    if (b & Qt::ForwardButton)
        bits |= 16;
    return bits;
}

// Keys without text: their DOM names, physical codes and virtual key codes.
struct TNamedKey {
    int QtKey;
    const char* Key;
    const char* Code;
    int Vk;
};
// Searched before everything else in KeyFacts, and a hit ends the search. Qt reports Shift+Tab as
// Key_Backtab, so that entry maps back to Tab and the page tells the two apart by the shift
// modifier bit.
constexpr TNamedKey NamedKeys[] = {
    { Qt::Key_Backspace, "Backspace", "Backspace", 0x08 },
    { Qt::Key_Tab, "Tab", "Tab", 0x09 },
    { Qt::Key_Backtab, "Tab", "Tab", 0x09 },
    { Qt::Key_Return, "Enter", "Enter", 0x0D },
    { Qt::Key_Enter, "Enter", "NumpadEnter", 0x0D },
    { Qt::Key_Shift, "Shift", "ShiftLeft", 0x10 },
    { Qt::Key_Control, "Control", "ControlLeft", 0x11 },
    { Qt::Key_Alt, "Alt", "AltLeft", 0x12 },
    { Qt::Key_AltGr, "AltGraph", "AltRight", 0x12 },
    { Qt::Key_Pause, "Pause", "Pause", 0x13 },
    { Qt::Key_CapsLock, "CapsLock", "CapsLock", 0x14 },
    { Qt::Key_Escape, "Escape", "Escape", 0x1B },
    { Qt::Key_PageUp, "PageUp", "PageUp", 0x21 },
    { Qt::Key_PageDown, "PageDown", "PageDown", 0x22 },
    { Qt::Key_End, "End", "End", 0x23 },
    { Qt::Key_Home, "Home", "Home", 0x24 },
    { Qt::Key_Left, "ArrowLeft", "ArrowLeft", 0x25 },
    { Qt::Key_Up, "ArrowUp", "ArrowUp", 0x26 },
    { Qt::Key_Right, "ArrowRight", "ArrowRight", 0x27 },
    { Qt::Key_Down, "ArrowDown", "ArrowDown", 0x28 },
    { Qt::Key_Print, "PrintScreen", "PrintScreen", 0x2C },
    { Qt::Key_Insert, "Insert", "Insert", 0x2D },
    { Qt::Key_Delete, "Delete", "Delete", 0x2E },
    { Qt::Key_Meta, "Meta", "MetaLeft", 0x5B },
    { Qt::Key_Super_L, "Meta", "MetaLeft", 0x5B },
    { Qt::Key_Super_R, "Meta", "MetaRight", 0x5C },
    { Qt::Key_Menu, "ContextMenu", "ContextMenu", 0x5D },
    { Qt::Key_NumLock, "NumLock", "NumLock", 0x90 },
    { Qt::Key_ScrollLock, "ScrollLock", "ScrollLock", 0x91 },
};

// Printable keys of a US keyboard, shifted or not: their physical codes.
struct TPrintableKey {
    // Qt names the symbol, not the physical key: Shift+2 on a US keyboard arrives as Key_At. That
    // is why one Code can appear in two rows.
    int QtKey;
    const char* Code;
    int Vk;
};
// Letters and unshifted digits are missing because KeyFacts computes them from ranges before it
// looks here.
constexpr TPrintableKey PrintableKeys[] = {
    { Qt::Key_Space, "Space", 0x20 },
    { Qt::Key_Exclam, "Digit1", 0x31 },
    { Qt::Key_At, "Digit2", 0x32 },
    { Qt::Key_NumberSign, "Digit3", 0x33 },
    { Qt::Key_Dollar, "Digit4", 0x34 },
    { Qt::Key_Percent, "Digit5", 0x35 },
    { Qt::Key_AsciiCircum, "Digit6", 0x36 },
    { Qt::Key_Ampersand, "Digit7", 0x37 },
    { Qt::Key_Asterisk, "Digit8", 0x38 },
    { Qt::Key_ParenLeft, "Digit9", 0x39 },
    { Qt::Key_ParenRight, "Digit0", 0x30 },
    { Qt::Key_Semicolon, "Semicolon", 0xBA },
    { Qt::Key_Colon, "Semicolon", 0xBA },
    { Qt::Key_Equal, "Equal", 0xBB },
    { Qt::Key_Plus, "Equal", 0xBB },
    { Qt::Key_Comma, "Comma", 0xBC },
    { Qt::Key_Less, "Comma", 0xBC },
    { Qt::Key_Minus, "Minus", 0xBD },
    { Qt::Key_Underscore, "Minus", 0xBD },
    { Qt::Key_Period, "Period", 0xBE },
    { Qt::Key_Greater, "Period", 0xBE },
    { Qt::Key_Slash, "Slash", 0xBF },
    { Qt::Key_Question, "Slash", 0xBF },
    { Qt::Key_QuoteLeft, "Backquote", 0xC0 },
    { Qt::Key_AsciiTilde, "Backquote", 0xC0 },
    { Qt::Key_BracketLeft, "BracketLeft", 0xDB },
    { Qt::Key_BraceLeft, "BracketLeft", 0xDB },
    { Qt::Key_Backslash, "Backslash", 0xDC },
    { Qt::Key_Bar, "Backslash", 0xDC },
    { Qt::Key_BracketRight, "BracketRight", 0xDD },
    { Qt::Key_BraceRight, "BracketRight", 0xDD },
    { Qt::Key_Apostrophe, "Quote", 0xDE },
    { Qt::Key_QuoteDbl, "Quote", 0xDE },
};

// What Key needs to fill in a key command. Key, Code and Vk describe which key it is, while Text
// alone decides whether a press types something.
struct TKeyFacts {
    QString Key; // the DOM key value
    QString Code; // the DOM code (empty when unknown)
    int Vk = 0; // the virtual key code
    QString Text; // what the key types (empty for none)
    bool Keypad = false;
};

// Tries the named keys, then F1 to F24, letters, digits and last the US symbols; the first match
// wins. Text is settled before the lookups, so each early return carries it along.
TKeyFacts KeyFacts(const QKeyEvent& e)
{
    TKeyFacts f;
    const int key = e.key();
    const Qt::KeyboardModifiers mods = e.modifiers();
    f.Keypad = mods.testFlag(Qt::KeypadModifier);
    const QString text = e.text();
    // Typed text: a printable character, not a control character.
    const bool printable = !text.isEmpty() && text.at(0).isPrint();
    // Ctrl and Meta turn a key into a command (Ctrl+A selects, it types nothing).
    const bool command = mods & (Qt::ControlModifier | Qt::MetaModifier);
    // Ctrl+1 may still carry the text "1". It then stays out of Text, so nothing is typed, but the
    // digit branch can still use it as the key's name.
    if (printable && !command)
        f.Text = text;

    for (const TNamedKey& k : NamedKeys) {
        if (k.QtKey == key) {
            f.Key = QString::fromLatin1(k.Key);
            f.Code = QString::fromLatin1(k.Code);
            f.Vk = k.Vk;
            // This comes after the Ctrl and Meta test above, so Enter carries its return with
            // those modifiers too.
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                f.Text = QStringLiteral("\r"); // Enter types a return: forms submit on it
            return f;
        }
    }
    // F5 gives n = 5, the name "F5" and the code 0x70 + 5 - 1 = 0x74. The arithmetic relies on Qt
    // numbering these keys without gaps.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        const int n = key - Qt::Key_F1 + 1;
        f.Key = f.Code = QStringLiteral("F%1").arg(n);
        f.Vk = 0x70 + n - 1;
        return f;
    }
    // Qt's letter keys have the values of the capital letters, which are also the virtual key
    // codes: Key_A is 0x41 for both.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        const QChar upper(static_cast<char16_t>(key));
        f.Code = QStringLiteral("Key") + upper;
        f.Vk = key;
        // With Ctrl held the text is usually a control character, so the name is rebuilt from the
        // key: Ctrl+A gives "a", Ctrl+Shift+A gives "A".
        f.Key = printable ? text : QString(mods & Qt::ShiftModifier ? upper : upper.toLower());
        return f;
    }
    // The same digit has two identities. A 5 from the main row is Digit5 with code 0x35; from the
    // keypad it is Numpad5 with 0x60 + 5 = 0x65.
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        const int digit = key - Qt::Key_0;
        f.Code = (f.Keypad ? QStringLiteral("Numpad%1") : QStringLiteral("Digit%1")).arg(digit);
        f.Vk = f.Keypad ? 0x60 + digit : key;
        f.Key = printable ? text : QString::number(digit);
        return f;
    }
    // Supplies only the physical side. The loop breaks instead of returning because the key's name
    // still has to be set from the text below.
    for (const TPrintableKey& k : PrintableKeys) {
        if (k.QtKey == key) {
            f.Code = QString::fromLatin1(k.Code);
            f.Vk = k.Vk;
            break;
        }
    }
    // Any other key (a letter of another alphabet, a dead key...) is named
    // by what it types, or is unidentified.
    f.Key = printable ? text : QStringLiteral("Unidentified");
    return f;
}

} // namespace

TPageInput::TPageInput(TClock clock)
    : FClock(std::move(clock))
{
    // Without a clock from the caller, time counts from this object's creation. The timer is
    // shared through a pointer, so copies of the function read the same start. A clock must not
    // return negative values, as FClickTime uses them to mean that no press has happened yet.
    if (!FClock) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        FClock = [timer] { return timer->elapsed(); };
    }
}

bool TPageInput::Translate(QEvent* event, const TCEFWindowParent& view, const TSend& send)
{
    // The event type decides the cast, so each case must list only types that Qt delivers as that
    // class. Anything else returns false and is left to the caller.
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return Mouse(static_cast<QMouseEvent*>(event), view, send);
    case QEvent::Wheel:
        return Wheel(static_cast<QWheelEvent*>(event), view, send);
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return Key(static_cast<QKeyEvent*>(event), send);
    case QEvent::InputMethod:
        return InputMethod(static_cast<QInputMethodEvent*>(event), send);
    default:
        return false;
    }
}

// Counts clicks, keeps press and release paired, and sends a command for what concerns the page.
// Events on the bars around the picture are used up silently, except a release whose press went
// out.
bool TPageInput::Mouse(QMouseEvent* event, const TCEFWindowParent& view, const TSend& send)
{
    const auto point = view.PagePoint(event->position());
    QString type;
    int clickCount = 0;
    switch (event->type()) {
    case QEvent::MouseMove:
        type = QStringLiteral("mouseMoved");
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // A double click may come as a second press of its own or in place
        // of one: a press still open is the same click.
        if (event->type() == QEvent::MouseButtonDblClick && FPressOpen)
            return true;
        // Each press is compared with the one before it, not with the first of the series. With an
        // interval of 400 ms and a distance of 10, presses at 1000, 1300 and 1600 ms on one spot
        // count 1, 2, 3; a fourth at 2100 ms starts again at 1.
        const QPointF d = event->position() - FClickPos;
        const qint64 now = FClock();
        const bool again = event->button() == FClickButton && FClickTime >= 0
            && now - FClickTime <= QGuiApplication::styleHints()->mouseDoubleClickInterval()
            && qMax(qAbs(d.x()), qAbs(d.y())) <= QGuiApplication::styleHints()->startDragDistance();
        FClickCount = again ? FClickCount + 1 : 1;
        // When the double click event stands in for the second press, the count must be at least 2
        // even if the time or distance test failed.
        if (event->type() == QEvent::MouseButtonDblClick)
            FClickCount = qMax(FClickCount, 2);
        // Recorded before the test for the bars, so a press there also takes part in the counting.
        FClickButton = event->button();
        FClickPos = event->position();
        FClickTime = now;
        if (!point)
            return true; // pressed on the bars: nothing of the page's
        FPressOpen = true;
        type = QStringLiteral("mousePressed");
        clickCount = FClickCount;
        break;
    }
    case QEvent::MouseButtonRelease:
        // Keeps the page from seeing a release without a press, for instance after a press on the
        // bars.
        if (!FPressOpen)
            return true; // its press never reached the page
        // On a release, buttons() no longer includes the button just let go. With left and right
        // both down, the first release leaves the flag set so that the second one is sent too.
        if (!event->buttons())
            FPressOpen = false;
        type = QStringLiteral("mouseReleased");
        clickCount = FClickCount;
        break;
    default:
        return false;
    }
    // A release belongs to its press, wherever the pointer has gone; a move
    // outside the picture is nothing of the page's.
    QPointF at;
    if (point)
        at = *point;
    else if (type == QLatin1String("mouseReleased")) {
        // The pointer may have left the picture during a drag, so the release is moved to the
        // nearest edge. QRect's right() and bottom() are the last pixels inside: a picture 800
        // wide at x = 100 ends at 899, which PagePoint still accepts.
        const QRect r = view.FrameRect();
        const QPointF clamped(qBound<qreal>(r.left(), event->position().x(), r.right()),
            qBound<qreal>(r.top(), event->position().y(), r.bottom()));
        at = view.PagePoint(clamped).value_or(QPointF());
    } else
        return true;
    auto params = TCefDictionaryValue::New();
    params->SetString("type", type);
    params->SetDouble("x", at.x());
    params->SetDouble("y", at.y());
    params->SetInt("modifiers", InputModifiers(event->modifiers()));
    // A move names no button, even during a drag; the held ones show in "buttons" instead.
    params->SetString(
        "button", ButtonName(type == QLatin1String("mouseMoved") ? Qt::NoButton : event->button()));
    params->SetInt("buttons", ButtonBits(event->buttons()));
    // A move leaves the count at 0 and goes out without the field.
    if (clickCount > 0)
        params->SetInt("clickCount", clickCount);
    send("Input.dispatchMouseEvent", params);
    return true;
}

bool TPageInput::Wheel(QWheelEvent* event, const TCEFWindowParent& view, const TSend& send)
{
    // A wheel turn needs a page point, as the page scrolls whatever lies under it. On the bars the
    // event is used up and nothing scrolls.
    const auto point = view.PagePoint(event->position());
    if (!point)
        return true;
    // Pixels where the device gives them (touchpads), else one pixel per
    // unit of the wheel's angle (a notch is 120). The page scrolls down for
    // a positive delta, the wheel turned towards the user.
    QPointF delta = event->pixelDelta().isNull() ? QPointF(event->angleDelta())
                                                 : QPointF(event->pixelDelta());
    // Shift turns a plain wheel sideways, as browsers do.
    if ((event->modifiers() & Qt::ShiftModifier) && delta.x() == 0)
        delta = QPointF(delta.y(), 0);
    // Some wheel events carry no distance at all; they are used up without a command.
    if (delta.isNull())
        return true;
    auto params = TCefDictionaryValue::New();
    params->SetString("type", QStringLiteral("mouseWheel"));
    params->SetDouble("x", point->x());
    params->SetDouble("y", point->y());
    params->SetInt("modifiers", InputModifiers(event->modifiers()));
    // Qt counts a turn away from the user as positive, the page counts downwards, hence the signs:
    // a notch of 120 away from the user becomes deltaY -120 and scrolls up.
    params->SetDouble("deltaX", -delta.x());
    params->SetDouble("deltaY", -delta.y());
    send("Input.dispatchMouseEvent", params);
    return true;
}

bool TPageInput::Key(QKeyEvent* event, const TSend& send)
{
    const bool down = event->type() == QEvent::KeyPress;
    // A held key repeats its press; only the last release is one.
    if (!down && event->isAutoRepeat())
        return true;
    const TKeyFacts facts = KeyFacts(*event);
    auto params = TCefDictionaryValue::New();
    // Only a press with text is a "keyDown", which also enters the text. An arrow key or Ctrl+A
    // goes out as "rawKeyDown", so the page gets the key without any typing.
    params->SetString("type",
        !down                      ? QStringLiteral("keyUp")
            : facts.Text.isEmpty() ? QStringLiteral("rawKeyDown")
                                   : QStringLiteral("keyDown"));
    params->SetInt("modifiers", InputModifiers(event->modifiers()));
    params->SetString("key", facts.Key);
    if (!facts.Code.isEmpty())
        params->SetString("code", facts.Code);
    params->SetInt("windowsVirtualKeyCode", facts.Vk);
    params->SetInt("nativeVirtualKeyCode", facts.Vk);
    // A release carries no text, even though KeyFacts fills it in for both directions.
    if (down && !facts.Text.isEmpty()) {
        params->SetString("text", facts.Text);
        params->SetString("unmodifiedText", facts.Text);
    }
    if (down && event->isAutoRepeat())
        params->SetBool("autoRepeat", true);
    if (facts.Keypad) {
        params->SetBool("isKeypad", true);
        params->SetInt("location", 3);
    }
    send("Input.dispatchKeyEvent", params);
    return true;
}

bool TPageInput::InputMethod(QInputMethodEvent* event, const TSend& send)
{
    // Composed text (dead keys, input methods) arrives whole.
    if (!event->commitString().isEmpty()) {
        auto params = TCefDictionaryValue::New();
        params->SetString("text", event->commitString());
        send("Input.insertText", params);
    }
    // Accepted even when nothing was committed: text still being composed is not sent to the page
    // and shows up there only once it is final.
    event->accept();
    return true;
}
