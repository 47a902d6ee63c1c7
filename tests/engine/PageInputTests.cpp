// The user's input in the Browser tab as the page's input commands, from
// tables of Qt events on a letterboxed view: an 800 x 300 view shows a
// 400 x 300 page, so the picture spans x 200..599 with bars either side.
#include "PageInput.h"
#include "WindowParent.h"

#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <ostream>

#include <memory>
#include <string>
#include <vector>

namespace {

// Turns rows of user input into Qt events, passes them through TPageInput and compares the
// commands it sends with expected text. A row is a list of Input steps; MakeEvent builds the event
// for a step, and Wait steps move the clock instead. The view, the clock and the record of sent
// commands last for a whole row, so click counts and open presses carry over from one step to the
// next. The expected strings are exact JSON, put together by small helpers for the common mouse
// cases.
enum class Kind { Press, Release, DoubleClick, Move, Wheel, Key, KeyUp, Compose, Wait, Focus };

// One step of a row. The fields after the kind have defaults, so a row names them only as far as
// it needs; a field further along, such as mods, forces the ones before it to be written out.
struct Input {
    Kind kind;
    QPointF at = {}; // mouse and wheel
    int key = 0; // Qt key; for Wheel the angle's y, for Wait the milliseconds
    const char* text = ""; // key text, or composed text
    Qt::KeyboardModifiers mods = Qt::NoModifier;
    bool autoRepeat = false;
};

// A row with an empty sent list still tells two cases apart through lastTaken: input that is
// swallowed without a command, as over the bars, and an event that is left to others, as a focus
// change.
struct InputCase {
    const char* name;
    std::vector<Input> inputs;
    std::vector<std::string> sent; // "method params", in order
    bool lastTaken = true; // whether the page took the last event
};

// A row prints as its name where a test fails.
inline void PrintTo(const InputCase& row, std::ostream* os)
{
    *os << row.name;
}

// The caller owns the event. A release is built with no buttons held, because Qt reports the state
// after the change, while a press includes its own button. Wait has no event and gives null.
std::unique_ptr<QEvent> MakeEvent(const Input& in)
{
    // The global position repeats the local one, so the rows can't show a mix-up between the two.
    const QPointF global = in.at;
    switch (in.kind) {
    case Kind::Press:
        return std::make_unique<QMouseEvent>(
            QEvent::MouseButtonPress, in.at, global, Qt::LeftButton, Qt::LeftButton, in.mods);
    case Kind::DoubleClick:
        return std::make_unique<QMouseEvent>(
            QEvent::MouseButtonDblClick, in.at, global, Qt::LeftButton, Qt::LeftButton, in.mods);
    case Kind::Release:
        return std::make_unique<QMouseEvent>(
            QEvent::MouseButtonRelease, in.at, global, Qt::LeftButton, Qt::NoButton, in.mods);
    case Kind::Move:
        return std::make_unique<QMouseEvent>(
            QEvent::MouseMove, in.at, global, Qt::NoButton, Qt::NoButton, in.mods);
    case Kind::Wheel:
        // The row's number goes into the angle delta and the pixel delta stays empty. One notch of
        // a common wheel is 120, and a negative y means turning towards the user.
        return std::make_unique<QWheelEvent>(in.at, global, QPoint(), QPoint(0, in.key),
            Qt::NoButton, in.mods, Qt::NoScrollPhase, false);
    case Kind::Key:
    case Kind::KeyUp:
        return std::make_unique<QKeyEvent>(
            in.kind == Kind::Key ? QEvent::KeyPress : QEvent::KeyRelease, in.key, in.mods,
            QString::fromUtf8(in.text), in.autoRepeat);
    case Kind::Compose: {
        auto e = std::make_unique<QInputMethodEvent>();
        // The text is set as committed, not as preedit, so it stands for a composition that is
        // finished.
        e->setCommitString(QString::fromUtf8(in.text));
        return e;
    }
    case Kind::Focus:
        return std::make_unique<QFocusEvent>(QEvent::FocusIn);
    case Kind::Wait:
        break;
    }
    return nullptr;
}

class PageInputs : public ::testing::TestWithParam<InputCase> { };

// The steps of a row run in order against one TPageInput. Both what was sent and whether the last
// event was taken are compared at the end.
TEST_P(PageInputs, BecomeThePagesCommands)
{
    const InputCase& c = GetParam();
    TCEFWindowParent view;
    view.resize(800, 300);
    // The frame is as high as the view and half as wide, so it is shown unscaled with (800 - 400)
    // / 2 = 200 pixels of bar on either side. A view x of 300 is therefore page x 100, and y is
    // unchanged.
    QImage frame(400, 300, QImage::Format_RGB32);
    frame.fill(Qt::white);
    view.ShowFrame(frame, { 400, 300, 0, 1 });
    qint64 now = 1000;
    TPageInput input([&] { return now; });
    std::vector<std::string> sent;
    // Commands are kept as text, so key order and number format count too: 100.0 and -0.0 must
    // come out just as the table spells them.
    const auto send = [&](std::string_view method, const ICefDictionaryValue& params) {
        sent.push_back(std::string(method) + ' ' + params->ToJson());
    };
    bool taken = false;
    for (const Input& in : c.inputs) {
        if (in.kind == Kind::Wait) {
            // Only the clock moves. The value of taken stays that of the event before the wait.
            now += in.key;
            continue;
        }
        const auto event = MakeEvent(in);
        // The event is lent for this call and is destroyed at the end of the loop step. The
        // assignment overwrites earlier results, so only the last event's answer is compared.
        taken = input.Translate(event.get(), view, send);
    }
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(taken, c.lastTaken);
}

const QPointF kOnButton(300, 50); // page point 100, 50
const std::string kMouse = "Input.dispatchMouseEvent ";
const std::string kKey = "Input.dispatchKeyEvent ";
// The button counts as held in its own press, hence buttons 1; the matching release has buttons 0
// and repeats the click count of its press.
std::string Pressed(int clicks)
{
    return kMouse + R"({"type":"mousePressed","x":100.0,"y":50.0,"modifiers":0,)"
        + R"("button":"left","buttons":1,"clickCount":)" + std::to_string(clicks) + "}";
}
// The x is passed as text because a release can land elsewhere than its press. A release at view x
// 750 would be page x 550, which is held to the last column, "399.0".
std::string Released(int clicks, const char* x = "100.0")
{
    return kMouse + R"({"type":"mouseReleased","x":)" + x + R"(,"y":50.0,"modifiers":0,)"
        + R"("button":"left","buttons":0,"clickCount":)" + std::to_string(clicks) + "}";
}
const int kLate = 5000; // well past any double-click interval

// Click counts go up only for presses that are close in time and place: after a wait of kLate, or
// 100 pixels away, the count is 1 again. The wheel's sign is turned round, so an angle of -120
// becomes deltaY 120.0, and Shift moves the value to deltaX. Key rows expect keyDown with text
// when something is typed and rawKeyDown without text otherwise. A repeated key sends its press
// again, but a repeated release sends nothing. The row name becomes the test's name, so it can
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, PageInputs,
    ::testing::Values(InputCase { "ClickLandsOnThePagePoint",
                          { { Kind::Press, kOnButton }, { Kind::Release, kOnButton } },
                          { Pressed(1), Released(1) } },
        InputCase { "QuickSecondAndThirdPressesCountOn",
            { { Kind::Press, kOnButton }, { Kind::Release, kOnButton }, { Kind::Press, kOnButton },
                { Kind::Release, kOnButton }, { Kind::Press, kOnButton },
                { Kind::Release, kOnButton } },
            { Pressed(1), Released(1), Pressed(2), Released(2), Pressed(3), Released(3) } },
        InputCase { "ALatePressStartsAgain",
            { { Kind::Press, kOnButton }, { Kind::Release, kOnButton }, { Kind::Wait, {}, kLate },
                { Kind::Press, kOnButton }, { Kind::Release, kOnButton } },
            { Pressed(1), Released(1), Pressed(1), Released(1) } },
        InputCase { "APressFarAwayStartsAgain",
            { { Kind::Press, kOnButton }, { Kind::Release, kOnButton },
                { Kind::Press, { 400, 50 } } },
            { Pressed(1), Released(1),
                kMouse
                    + R"({"type":"mousePressed","x":200.0,"y":50.0,"modifiers":0,"button":"left","buttons":1,"clickCount":1})" } },
        // Qt's double click comes in place of the second press.
        InputCase { "DoubleClickEventIsTheSecondPress",
            { { Kind::Press, kOnButton }, { Kind::Release, kOnButton },
                { Kind::DoubleClick, kOnButton }, { Kind::Release, kOnButton } },
            { Pressed(1), Released(1), Pressed(2), Released(2) } },
        InputCase { "DoubleClickWhileThePressIsOpenIsTheSameClick",
            { { Kind::Press, kOnButton }, { Kind::DoubleClick, kOnButton } }, { Pressed(1) } },
        InputCase { "BarsTakeThePressAndItsReleaseWithoutAWord",
            { { Kind::Press, { 100, 50 } }, { Kind::Release, { 100, 50 } } }, {} },
        // A release belongs to its press: outside it lands on the picture's edge.
        InputCase { "ReleaseOutsideLandsOnTheEdge",
            { { Kind::Press, kOnButton }, { Kind::Release, { 750, 50 } } },
            { Pressed(1), Released(1, "399.0") } },
        InputCase { "MovesOnlyOverThePicture",
            { { Kind::Move, { 100, 10 } },
                { Kind::Move,
                    {
                        250,
                        10,
                    },
                    0, "", Qt::ShiftModifier } },
            { kMouse
                + R"({"type":"mouseMoved","x":50.0,"y":10.0,"modifiers":8,"button":"none","buttons":0})" } },
        InputCase { "WheelTowardsTheUserScrollsDown", { { Kind::Wheel, { 300, 50 }, -120 } },
            { kMouse
                + R"({"type":"mouseWheel","x":100.0,"y":50.0,"modifiers":0,"deltaX":-0.0,"deltaY":120.0})" } },
        InputCase { "ShiftTurnsTheWheelSideways",
            { { Kind::Wheel, { 300, 50 }, 240, "", Qt::ShiftModifier } },
            { kMouse
                + R"({"type":"mouseWheel","x":100.0,"y":50.0,"modifiers":8,"deltaX":-240.0,"deltaY":-0.0})" } },
        InputCase {
            "WheelOverTheBarsIsTakenButNotSent", { { Kind::Wheel, { 100, 50 }, -120 } }, {} },
        InputCase { "TypedLetterGoesDownWithTextAndUpWithout",
            { { Kind::Key, {}, Qt::Key_H, "H", Qt::ShiftModifier },
                { Kind::KeyUp, {}, Qt::Key_H, "H", Qt::ShiftModifier } },
            { kKey + R"({"type":"keyDown","modifiers":8,"key":"H","code":"KeyH","windowsVirtualKeyCode":72,"nativeVirtualKeyCode":72,"text":"H","unmodifiedText":"H"})",
                kKey
                    + R"({"type":"keyUp","modifiers":8,"key":"H","code":"KeyH","windowsVirtualKeyCode":72,"nativeVirtualKeyCode":72})" } },
        InputCase { "CtrlMakesACommandThatTypesNothing",
            { { Kind::Key, {}, Qt::Key_A, "\x01", Qt::ControlModifier } },
            { kKey
                + R"({"type":"rawKeyDown","modifiers":2,"key":"a","code":"KeyA","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":65})" } },
        InputCase { "EnterTypesAReturn", { { Kind::Key, {}, Qt::Key_Return, "\r" } },
            { kKey
                + R"({"type":"keyDown","modifiers":0,"key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"nativeVirtualKeyCode":13,"text":"\r","unmodifiedText":"\r"})" } },
        InputCase { "ShiftedDigitKeepsItsPhysicalKey",
            { { Kind::Key, {}, Qt::Key_Exclam, "!", Qt::ShiftModifier } },
            { kKey
                + R"({"type":"keyDown","modifiers":8,"key":"!","code":"Digit1","windowsVirtualKeyCode":49,"nativeVirtualKeyCode":49,"text":"!","unmodifiedText":"!"})" } },
        InputCase { "KeypadDigit", { { Kind::Key, {}, Qt::Key_5, "5", Qt::KeypadModifier } },
            { kKey
                + R"({"type":"keyDown","modifiers":0,"key":"5","code":"Numpad5","windowsVirtualKeyCode":101,"nativeVirtualKeyCode":101,"text":"5","unmodifiedText":"5","isKeypad":true,"location":3})" } },
        InputCase { "FunctionKey", { { Kind::Key, {}, Qt::Key_F5 } },
            { kKey
                + R"({"type":"rawKeyDown","modifiers":0,"key":"F5","code":"F5","windowsVirtualKeyCode":116,"nativeVirtualKeyCode":116})" } },
        InputCase { "HeldKeyRepeatsItsPressAndReleasesOnce",
            { { Kind::Key, {}, Qt::Key_Left, "", Qt::NoModifier, true },
                { Kind::KeyUp, {}, Qt::Key_Left, "", Qt::NoModifier, true } },
            { kKey
                + R"({"type":"rawKeyDown","modifiers":0,"key":"ArrowLeft","code":"ArrowLeft","windowsVirtualKeyCode":37,"nativeVirtualKeyCode":37,"autoRepeat":true})" } },
        InputCase { "KeyOfAnotherAlphabetIsNamedByItsText",
            { { Kind::Key, {}, 0x01000000 + 0x7ff, "\xc3\xa9" } },
            { kKey + "{\"type\":\"keyDown\",\"modifiers\":0,\"key\":\"\xc3\xa9\","
                + R"("windowsVirtualKeyCode":0,"nativeVirtualKeyCode":0,)"
                + "\"text\":\"\xc3\xa9\",\"unmodifiedText\":\"\xc3\xa9\"}" } },
        InputCase { "ComposedTextArrivesWhole", { { Kind::Compose, {}, 0, "\xc3\xa9" } },
            { "Input.insertText {\"text\":\"\xc3\xa9\"}" } },
        InputCase { "OtherEventsAreNotThePages", { { Kind::Focus } }, {}, false }),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
