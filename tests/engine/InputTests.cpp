// The user's input in the Browser tab reaching the real page: where a point
// of the view lands on the page, and clicks, typing and the wheel arriving.
#include "BrowserTestSupport.h"
#include "WindowParent.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>
#include <cctype>

using namespace enginetest;

namespace {

struct MappingCase {
    const char* name;
    QRect target; // where the frame is drawn in the view
    QSize frame; // the frame's own pixels
    TFrameMetadata metadata;
    QPointF at; // in the view
    bool lands;
    QPointF page; // where it lands
};

// A row prints as its name where a test fails.
inline void PrintTo(const MappingCase& row, std::ostream* os)
{
    *os << row.name;
}

class FrameMapping : public ::testing::TestWithParam<MappingCase> { };

TEST_P(FrameMapping, ViewPointsLandOnThePageOrNowhere)
{
    const MappingCase& c = GetParam();
    const auto p = TCEFWindowParent::MapToPage(c.target, c.frame, c.metadata, c.at);
    ASSERT_EQ(p.has_value(), c.lands) << c.name;
    if (c.lands) {
        EXPECT_NEAR(p->x(), c.page.x(), 1e-9) << c.name;
        EXPECT_NEAR(p->y(), c.page.y(), 1e-9) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FrameMapping,
    ::testing::Values(MappingCase { "one to one", QRect(0, 0, 400, 300), QSize(400, 300),
                          { 400, 300, 0, 1 }, QPointF(10, 20), true, QPointF(10, 20) },
        // A frame encoded at half size still shows the whole page width.
        MappingCase { "small frame, full view", QRect(0, 0, 400, 300), QSize(200, 150),
            { 400, 300, 0, 1 }, QPointF(100, 50), true, QPointF(100, 50) },
        // Bars left and right: the picture is drawn at half size from x 200.
        MappingCase { "letterboxed, inside", QRect(200, 0, 400, 300), QSize(400, 300),
            { 800, 600, 0, 1 }, QPointF(300, 150), true, QPointF(200, 300) },
        MappingCase { "letterboxed, left bar", QRect(200, 0, 400, 300), QSize(400, 300),
            { 800, 600, 0, 1 }, QPointF(199.5, 150), false, QPointF() },
        MappingCase { "letterboxed, right edge excluded", QRect(200, 0, 400, 300), QSize(400, 300),
            { 800, 600, 0, 1 }, QPointF(600, 150), false, QPointF() },
        MappingCase { "letterboxed, left edge included", QRect(200, 0, 400, 300), QSize(400, 300),
            { 800, 600, 0, 1 }, QPointF(200, 0), true, QPointF(0, 0) },
        // Content that begins 20 px down: above it is not the page.
        MappingCase { "offset top, inside", QRect(0, 0, 400, 320), QSize(400, 320),
            { 400, 300, 20, 1 }, QPointF(5, 25), true, QPointF(5, 5) },
        MappingCase { "offset top, above", QRect(0, 0, 400, 320), QSize(400, 320),
            { 400, 300, 20, 1 }, QPointF(5, 10), false, QPointF() },
        // Without the browser's word the frame's pixels are the page's.
        MappingCase { "no metadata", QRect(0, 0, 200, 100), QSize(400, 200), {}, QPointF(50, 50),
            true, QPointF(100, 100) },
        MappingCase {
            "no frame", QRect(), QSize(), { 400, 300, 0, 1 }, QPointF(5, 5), false, QPointF() }),
    [](const ::testing::TestParamInfo<MappingCase>& row) {
        std::string n = row.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// A page with a button and two inputs at known places, recording what it got.
const char* FormPage = R"(<html><body style='margin:0;height:3000px'>
<button id=b style='position:absolute;left:50px;top:40px;width:100px;height:40px'
  onclick='window.clicks=(window.clicks||0)+1;window.lastClick=event.detail'>Go</button>
<input id=t style='position:absolute;left:50px;top:120px;width:200px;height:30px'>
<input id=u style='position:absolute;left:50px;top:180px;width:200px;height:30px'>
<input id=p type=password value=hidden
  style='position:absolute;left:50px;top:240px;width:200px;height:30px'>
<p id=words style='position:absolute;left:300px;top:40px;margin:0'>plain words</p>
<script>window.clicks=0;window.keys=[];
addEventListener('keydown',e=>keys.push(e.key+'/'+e.code+'/'+e.keyCode));
window.ups=0;addEventListener('keyup',()=>++ups);</script>
</body></html>)";

class RealBrowserInput : public EngineFixture {
protected:
    // The view shows a page of pageSize, drawn as the browser would paint it
    // into a frame of frameSize.
    bool Open(const QSize& viewSize, const QSize& frameSize, const QSize& pageSize)
    {
        server.Bodies[QStringLiteral("/form")] = FormPage;
        if (!StartEngine())
            return false;
        view.resize(viewSize);
        view.show();
        if (!page.Chromium->CreateBrowser(&view)
            || !PumpUntil([&] { return page.AfterCreated > 0; }))
            return false;
        page.Chromium->LoadURL(server.Url(QStringLiteral("/form")));
        if (!PumpUntil([&] { return !page.MainLoadEnds().empty(); }))
            return false;
        // No frames flow under the offscreen platform: stand in for one.
        QImage frame(frameSize, QImage::Format_RGB32);
        frame.fill(Qt::white);
        TFrameMetadata meta;
        meta.DeviceWidth = pageSize.width();
        meta.DeviceHeight = pageSize.height();
        view.ShowFrame(frame, meta);
        return true;
    }

    QString Eval(const QString& expression)
    {
        auto p = TCefDictionaryValue::New();
        p->SetString("expression", expression);
        const auto* r = page.Call(++callId, QStringLiteral("Runtime.evaluate"), p);
        if (!r)
            return QStringLiteral("<no reply>");
        const TCefValue v = r->Value.GetValue("result").GetValue("value");
        return v.GetType() == TCefValue::Kind::String ? v.GetString()
                                                      : QString::fromStdString(v.ToJson());
    }

    bool EventuallyEq(const QString& expression, const QString& expected)
    {
        return PumpUntil([&] { return Eval(expression) == expected; }, 3000);
    }

    void Mouse(QEvent::Type type, const QPointF& at, Qt::MouseButton button,
        Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QMouseEvent e(type, at, view.mapToGlobal(at), button, buttons, mods);
        QCoreApplication::sendEvent(&view, &e);
    }

    void Click(const QPointF& at)
    {
        Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    }

    void Key(int key, const QString& text, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QKeyEvent down(QEvent::KeyPress, key, mods, text);
        QCoreApplication::sendEvent(&view, &down);
        QKeyEvent up(QEvent::KeyRelease, key, mods, text);
        QCoreApplication::sendEvent(&view, &up);
    }

    // A key that the page handles itself, waited for: a script run meanwhile
    // would race the key's own work in the page.
    void PageKey(int key, const QString& text, Qt::KeyboardModifiers mods)
    {
        const QString after = QString::number(Eval(QStringLiteral("String(ups)")).toInt() + 1);
        Key(key, text, mods);
        EXPECT_TRUE(EventuallyEq(QStringLiteral("String(ups)"), after));
    }

    TinyHttpServer server;
    TCEFWindowParent view;
    RecordedPage page;
    int callId = 0;
};

TEST_F(RealBrowserInput, ClickTypeAndTabReachThePage)
{
    ASSERT_TRUE(Open(QSize(400, 300), QSize(400, 300), QSize(400, 300)));

    Click(QPointF(100, 60)); // the button's middle
    EXPECT_TRUE(EventuallyEq(QStringLiteral("String(clicks)"), QStringLiteral("1")))
        << qPrintable(Eval(QStringLiteral("String(clicks)")));

    // A second click at once is a double click: the page sees its count.
    Click(QPointF(100, 60));
    EXPECT_TRUE(EventuallyEq(QStringLiteral("clicks+'/'+lastClick"), QStringLiteral("2/2")))
        << qPrintable(Eval(QStringLiteral("clicks+'/'+lastClick")));

    // Into the text box, type (Shift for the capital and the mark), a
    // Backspace, then Tab: it moves the page's focus, not the window's.
    Click(QPointF(100, 135));
    EXPECT_TRUE(EventuallyEq(QStringLiteral("document.activeElement.id"), QStringLiteral("t")));
    Key(Qt::Key_H, QStringLiteral("H"), Qt::ShiftModifier);
    Key(Qt::Key_I, QStringLiteral("i"));
    Key(Qt::Key_X, QStringLiteral("x"));
    Key(Qt::Key_Backspace, QStringLiteral("\b"));
    Key(Qt::Key_Exclam, QStringLiteral("!"), Qt::ShiftModifier);
    Key(Qt::Key_Tab, QStringLiteral("\t"));
    Key(Qt::Key_2, QStringLiteral("2"));
    EXPECT_TRUE(EventuallyEq(QStringLiteral("t.value+'|'+u.value+'|'+document.activeElement.id"),
        QStringLiteral("Hi!|2|u")))
        << qPrintable(Eval(QStringLiteral("t.value+'|'+u.value+'|'+document.activeElement.id")));
    // The page's listeners see the keys as a keyboard sends them.
    const QString keys = Eval(QStringLiteral("keys.join(' ')"));
    for (const char* seen : { "H/KeyH/72", "Backspace/Backspace/8", "!/Digit1/49", "Tab/Tab/9" })
        EXPECT_TRUE(keys.contains(QLatin1String(seen))) << seen << " in " << qPrintable(keys);

    // Ctrl+A selects instead of typing an "a".
    Key(Qt::Key_A, QStringLiteral("\x01"), Qt::ControlModifier);
    Key(Qt::Key_Z, QStringLiteral("z"));
    EXPECT_TRUE(EventuallyEq(QStringLiteral("u.value"), QStringLiteral("z")))
        << qPrintable(Eval(QStringLiteral("u.value")));
}

TEST_F(RealBrowserInput, LetterboxedFrameMapsToPagePixelsAndBarsTakeNothing)
{
    // An 800 x 300 view with a 400 x 300 page: bars of 200 px left and right.
    ASSERT_TRUE(Open(QSize(800, 300), QSize(400, 300), QSize(400, 300)));
    Click(QPointF(150, 60)); // on the left bar, level with the button
    Click(QPointF(260, 60)); // x 60 of the page: the button
    EXPECT_TRUE(EventuallyEq(QStringLiteral("String(clicks)"), QStringLiteral("1")));
    PumpFor(200);
    EXPECT_EQ(Eval(QStringLiteral("String(clicks)")), QStringLiteral("1"));
}

TEST_F(RealBrowserInput, WheelScrollsThePage)
{
    ASSERT_TRUE(Open(QSize(400, 300), QSize(400, 300), QSize(400, 300)));
    const QPointF at(200, 250);
    QWheelEvent notch(at, view.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &notch);
    EXPECT_TRUE(PumpUntil(
        [&] { return Eval(QStringLiteral("String(scrollY > 0)")) == QLatin1String("true"); }, 3000))
        << qPrintable(Eval(QStringLiteral("String(scrollY)")));
    // Turned away from the user, it goes back up.
    QWheelEvent back(at, view.mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &back);
    EXPECT_TRUE(EventuallyEq(QStringLiteral("String(scrollY)"), QStringLiteral("0")));
}

// The page shares the desktop's clipboard: the browser's own one is seen by
// nobody else, so a password manager's text could never be pasted.
TEST_F(RealBrowserInput, ClipboardKeysUseTheDesktopsClipboard)
{
    ASSERT_TRUE(Open(QSize(400, 300), QSize(400, 300), QSize(400, 300)));
    QClipboard* clipboard = QGuiApplication::clipboard();

    // Paste, by either key, into the focused field.
    clipboard->setText(QStringLiteral("p\u00e4ss w0rd"));
    Click(QPointF(100, 135));
    ASSERT_TRUE(EventuallyEq(QStringLiteral("document.activeElement.id"), QStringLiteral("t")));
    Key(Qt::Key_V, QStringLiteral("\x16"), Qt::ControlModifier);
    Key(Qt::Key_Insert, QString(), Qt::ShiftModifier);
    EXPECT_TRUE(
        EventuallyEq(QStringLiteral("t.value"), QStringLiteral("p\u00e4ss w0rdp\u00e4ss w0rd")))
        << qPrintable(Eval(QStringLiteral("t.value")));

    // Copy the field's selection; the field keeps its text.
    clipboard->clear();
    Eval(QStringLiteral("t.value = 'copy me'; t.setSelectionRange(5, 7); 'ok'"));
    PageKey(Qt::Key_C, QStringLiteral("\x03"), Qt::ControlModifier);
    EXPECT_TRUE(PumpUntil([&] { return clipboard->text() == QLatin1String("me"); }, 3000))
        << qPrintable(clipboard->text());
    EXPECT_EQ(Eval(QStringLiteral("t.value")), QStringLiteral("copy me"));

    // Cut: on the clipboard and gone from the field.
    Eval(QStringLiteral("t.setSelectionRange(0, 5); 'ok'"));
    PageKey(Qt::Key_X, QStringLiteral("\x18"), Qt::ControlModifier);
    EXPECT_TRUE(PumpUntil([&] { return clipboard->text() == QLatin1String("copy "); }, 3000))
        << qPrintable(clipboard->text());
    EXPECT_TRUE(EventuallyEq(QStringLiteral("t.value"), QStringLiteral("me")))
        << qPrintable(Eval(QStringLiteral("t.value")));

    // Text selected on the page itself.
    Eval(QStringLiteral(
        "document.activeElement.blur(); getSelection().selectAllChildren(words); 'ok'"));
    PageKey(Qt::Key_Insert, QString(), Qt::ControlModifier);
    EXPECT_TRUE(PumpUntil([&] { return clipboard->text() == QLatin1String("plain words"); }, 3000))
        << qPrintable(clipboard->text());

    // A password field gives nothing away, and nothing selected changes nothing.
    clipboard->setText(QStringLiteral("before"));
    Click(QPointF(100, 255));
    ASSERT_TRUE(EventuallyEq(QStringLiteral("document.activeElement.id"), QStringLiteral("p")));
    Eval(QStringLiteral("p.select(); 'ok'"));
    PageKey(Qt::Key_C, QStringLiteral("\x03"), Qt::ControlModifier);
    Click(QPointF(100, 195));
    PageKey(Qt::Key_C, QStringLiteral("\x03"), Qt::ControlModifier);
    PumpFor(300);
    EXPECT_EQ(clipboard->text(), QStringLiteral("before"));
}

// The view's context menu runs the same commands.
TEST_F(RealBrowserInput, ContextMenuCommandsUseTheDesktopsClipboard)
{
    ASSERT_TRUE(Open(QSize(400, 300), QSize(400, 300), QSize(400, 300)));
    QClipboard* clipboard = QGuiApplication::clipboard();
    Click(QPointF(100, 135));
    ASSERT_TRUE(EventuallyEq(QStringLiteral("document.activeElement.id"), QStringLiteral("t")));
    clipboard->setText(QStringLiteral("from the menu"));
    QContextMenuEvent menu(
        QContextMenuEvent::Mouse, QPoint(100, 135), view.mapToGlobal(QPoint(100, 135)));
    QCoreApplication::sendEvent(&view, &menu);
    QMenu* shown = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (shown = view.findChild<QMenu*>()) != nullptr; }, 3000));
    QStringList captions;
    for (QAction* action : shown->actions())
        captions << action->text();
    EXPECT_EQ(captions, QStringList({ "Cu&t", "&Copy", "&Paste", "Select &All" }));
    shown->actions()[2]->trigger(); // Paste
    EXPECT_TRUE(EventuallyEq(QStringLiteral("t.value"), QStringLiteral("from the menu")))
        << qPrintable(Eval(QStringLiteral("t.value")));
    shown->actions()[3]->trigger(); // Select All
    shown->actions()[0]->trigger(); // Cut
    EXPECT_TRUE(EventuallyEq(QStringLiteral("t.value"), QString()))
        << qPrintable(Eval(QStringLiteral("t.value")));
    EXPECT_EQ(clipboard->text(), QStringLiteral("from the menu"));
    shown->close();
}

} // namespace
