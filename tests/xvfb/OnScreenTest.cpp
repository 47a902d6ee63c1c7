// The window on a real X display (a virtual one, no window manager) with the
// real browser: at each preset viewport width the top bar shows every button
// whole, the window keeps its place inside the screen, and the live view's
// frames have the view's size in device pixels, drawn one to one.
#include "AboutBox.h"
#include "CefApplication.h"
#include "DevToolsChromium.h"
#include "MainForm.h"
#include "Types.h"
#include "WindowParent.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace {

bool PumpUntil(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class OnScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(dir.isValid());
        GlobalCEFApp = new TCefApplication;
        GlobalCEFApp->RootCache = dir.filePath(QStringLiteral("cef_userdata"));
        GlobalCEFApp->Cache = dir.filePath(QStringLiteral("cef_userdata/cache"));
        GlobalCEFApp->LogFile = dir.filePath(QStringLiteral("cef_debug.log"));
        GlobalCEFApp->EnableGPU = false;
        // As root, the browser of a web page would run as a user of its own,
        // which streams nothing of the start page before the first Open (a
        // known gap): the window here is looked at with root's browser.
        GlobalCEFApp->BrowserUser = QStringLiteral("root");
        for (const char* s : { "disable-gpu", "disable-gpu-compositing", "disable-dev-shm-usage" })
            GlobalCEFApp->AddCustomCommandLine(QString::fromLatin1(s));
        ASSERT_TRUE(GlobalCEFApp->StartMainProcess());
        clock.start();
        const QString home = dir.path() + QLatin1Char('/');
        form = std::make_unique<TMainForm>(TMainFormServices {
            .Log = [](const QString&) {},
            .LogMemorySnapshot = [](const QString&) {},
            .Home = { THomeKind::Portable, home, home, home + QStringLiteral("shots") },
            .ExeDir = home,
            .NormalizeUrl = NormalizeUrl,
            .IsValidAddress = IsValidAddress,
            .CreateChromium = [](QObject* owner) -> TChromium* {
                return new TDevToolsChromium(GlobalCEFAppTransport(), owner);
            },
            .ExitProcess = [](int) {},
            .ShowMessage
            = [this](QWidget*, const QString& text, TMessageKind) { messages << text; },
            .AskYesNo = [](QWidget*, const QString&, const QString&) { return false; },
            .RunSaveDialog = [](QFileDialog&) { return false; },
            .ShowAbout
            = [](QWidget*, const QString&, const THome&, const QString&, const TShellOpen&) {},
            .OpenUrl = [](const QUrl&) {},
            .StartHardExitThread = [] {},
            .TickCount = [this] { return static_cast<uint32_t>(clock.elapsed()); },
            .QuitMessageLoop = [] {},
            .RestartBrowser = [] { return GlobalCEFApp->RestartBrowser(); },
            .BrowserFitsAddress = [](const QString& url) { return GlobalCEFApp->FitsAddress(url); },
            .RestartBrowserFor
            = [](const QString& url) { return GlobalCEFApp->RestartBrowserFor(url); },
        });
    }

    void TearDown() override
    {
        if (form) {
            form->close();
            PumpUntil([this] { return !form->isVisible(); }, 5000);
            PumpUntil([] { return false; }, 500);
            form.reset();
        }
        DestroyGlobalCEFApp();
    }

    template <class T> T* Part(const char* name) const
    {
        return form->findChild<T*>(QLatin1String(name));
    }
    QString Status() const { return Part<QStatusBar>("sbStatus")->currentMessage(); }

    QTemporaryDir dir;
    QElapsedTimer clock;
    std::unique_ptr<TMainForm> form;
    QStringList messages;
};

TEST_F(OnScreen, EveryWidthKeepsTheTopBarTheWindowAndTheLiveViewWhole)
{
    form->show();
    ASSERT_TRUE(PumpUntil([this] { return Status().startsWith(QStringLiteral("Browser ready")); }))
        << Status().toStdString();
    const QRect work = form->screen()->availableGeometry();
    auto* view = form->findChild<TCEFWindowParent*>();
    ASSERT_NE(view, nullptr);
    // Before any Open the start page already streams at the view's own size.
    ASSERT_TRUE(PumpUntil([&] {
        return !view->LastFrame().isNull()
            && view->LastFrame().size() == view->size() * view->devicePixelRatio();
    })) << view->LastFrame().width()
        << "x" << view->LastFrame().height() << " for " << view->width() << "x" << view->height();
    const QRect placed = form->geometry();
    for (int width : { 375, 768, 1440, 2560 }) {
        SCOPED_TRACE(width);
        Part<QLineEdit>("edtUrl")->setText(
            QStringLiteral("data:text/html,<body style='margin:0;background:%23%1'>%2</body>")
                .arg(width == 768 ? QStringLiteral("c0ffee") : QStringLiteral("fafafa"))
                .arg(width));
        Part<QComboBox>("cboWidth")->setEditText(QString::number(width));
        Part<QPushButton>("btnOpen")->click();
        ASSERT_TRUE(PumpUntil([this] {
            return Status().startsWith(QStringLiteral("Page loaded"));
        })) << Status().toStdString();
        // The page is laid out at the width asked for, whatever the window's;
        // the live view streams frames of its own size in device pixels.
        EXPECT_EQ(view->PageSize(), QSize(width, 900));
        EXPECT_EQ(form->geometry(), placed) << "the window is the user's";
        // A view shrunk to the panel's height may differ from the browser's
        // rounding of the page's proportions by a pixel.
        const QSize device = view->size() * view->devicePixelRatio();
        const auto near = [](const QSize& a, const QSize& b) {
            return std::abs(a.width() - b.width()) <= 1 && std::abs(a.height() - b.height()) <= 1;
        };
        ASSERT_TRUE(PumpUntil([&] { return near(view->LastFrame().size(), device); }))
            << view->LastFrame().width() << "x" << view->LastFrame().height() << " for "
            << device.width() << "x" << device.height();
        EXPECT_EQ(view->FrameRect().size() * view->devicePixelRatio(), view->LastFrame().size())
            << "drawn one to one";

        for (const char* name : { "btnOpen", "btnShot", "btnSavePng", "btnStop" }) {
            auto* button = Part<QPushButton>(name);
            const QRect inWindow(button->mapTo(form.get(), QPoint(0, 0)), button->size());
            EXPECT_TRUE(button->isVisible()) << name;
            EXPECT_TRUE(form->rect().contains(inWindow)) << name;
        }
        EXPECT_TRUE(work.contains(form->frameGeometry()))
            << form->frameGeometry().x() << "," << form->frameGeometry().y() << " "
            << form->frameGeometry().width() << "x" << form->frameGeometry().height();
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

// The README's pictures, made only when LUMACAP_PICTURES names a folder: the
// live page after Open, a tall capture on its way, and its result.
// A viewport-only capture of the page the user opened: the page scrolls, yet
// its image carries no scrollbar, as a full-page capture carries none.
TEST_F(OnScreen, AViewportOnlyCaptureOfTheOpenPageHasNoScrollbars)
{
    QFile page(dir.filePath(QStringLiteral("scrolls.html")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<!DOCTYPE html><html><body style='margin:0;background:#ff0000'>"
               "<div style='height:3000px'></div></body></html>");
    page.close();
    form->show();
    ASSERT_TRUE(PumpUntil([this] { return Status().startsWith(QStringLiteral("Browser ready")); }));
    Part<QLineEdit>("edtUrl")->setText(QStringLiteral("file://") + page.fileName());
    Part<QLineEdit>("edtWait")->setText(QStringLiteral("0"));
    Part<QCheckBox>("chkFullPage")->setChecked(false);
    Part<QPushButton>("btnOpen")->click();
    ASSERT_TRUE(PumpUntil([this] { return Status().startsWith(QStringLiteral("Page loaded")); }));
    Part<QPushButton>("btnShot")->click();
    ASSERT_TRUE(PumpUntil([this] { return Status().startsWith(QStringLiteral("Done: ")); }, 60000))
        << Status().toStdString();
    const QString saved = Status().section(QStringLiteral("saved to "), 1);
    const QImage image(saved);
    ASSERT_EQ(image.size(), QSize(1440, 900)) << saved.toStdString();
    for (const QPoint at : { QPoint(1439, 100), QPoint(1430, 450), QPoint(1432, 895) })
        EXPECT_EQ(image.pixel(at), qRgb(255, 0, 0)) << at.x() << "," << at.y();
}

// A page that decides from its size while it loads (a script in its head,
// the srcset candidate of its first layout) sees the viewport asked for in
// the window too: opened and then captured as it stands, and captured
// straight from its address.
TEST_F(OnScreen, TheWindowLaysThePageOutAtTheAskedSizeFromItsFirstLayout)
{
    const std::pair<int, QRgb> candidates[]
        = { { 375, qRgb(255, 0, 0) }, { 1440, qRgb(0, 200, 0) }, { 2560, qRgb(0, 0, 255) } };
    for (const auto& [width, colour] : candidates) {
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(dir.filePath(QStringLiteral("c%1.png").arg(width))));
    }
    // The head's script paints the top band green when the first layout
    // already has the size asked, red when it has not.
    const auto pageFor = [this](int width) {
        const QString path = dir.filePath(QStringLiteral("first%1.html").arg(width));
        QFile page(path);
        EXPECT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(QStringLiteral(
            "<!DOCTYPE html><html><head><style>html,body{margin:0}#band{height:100px}"
            "img{display:block;width:200px;height:200px}</style><script>"
            "window.firstSize = innerWidth + 'x' + innerHeight;"
            "document.addEventListener('DOMContentLoaded', () => {"
            " document.getElementById('band').style.background = window.firstSize === '%1x900'"
            " ? '#00c800' : '#ff0000'; });"
            "</script></head><body><div id=band></div>"
            "<img srcset='c375.png 375w, c1440.png 1440w, c2560.png 2560w' sizes='100vw'>"
            "<div style='height:1500px'></div></body></html>")
                       .arg(width)
                       .toUtf8());
        return QStringLiteral("file://") + path;
    };
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 24 && std::abs(qGreen(a) - qGreen(b)) <= 24
            && std::abs(qBlue(a) - qBlue(b)) <= 24;
    };
    form->show();
    ASSERT_TRUE(PumpUntil([this] { return Status().startsWith(QStringLiteral("Browser ready")); }));
    Part<QLineEdit>("edtWait")->setText(QStringLiteral("0"));
    for (const auto& [width, colour] : candidates) {
        const QString url = pageFor(width);
        Part<QComboBox>("cboWidth")->setEditText(QString::number(width));
        for (const bool open : { true, false }) {
            SCOPED_TRACE(
                std::to_string(width) + (open ? " px, Open then Capture" : " px, Capture"));
            // Capture alone loads the address again: it differs from the open one.
            Part<QLineEdit>("edtUrl")->setText(open ? url : url + QStringLiteral("?capture"));
            if (open) {
                Part<QPushButton>("btnOpen")->click();
                ASSERT_TRUE(PumpUntil([this] {
                    return Status().startsWith(QStringLiteral("Page loaded"));
                })) << Status().toStdString();
            }
            Part<QPushButton>("btnShot")->click();
            ASSERT_TRUE(
                PumpUntil([this] { return Status().startsWith(QStringLiteral("Done: ")); }, 60000))
                << Status().toStdString();
            const QImage shot(Status().section(QStringLiteral("saved to "), 1));
            ASSERT_EQ(shot.width(), width);
            EXPECT_TRUE(near(shot.pixel(width / 2, 50), qRgb(0, 200, 0)))
                << "the head's script saw another size: " << std::hex << shot.pixel(width / 2, 50);
            EXPECT_TRUE(near(shot.pixel(100, 200), colour))
                << "srcset candidate " << std::hex << shot.pixel(100, 200);
        }
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

// The live page and the X11 clipboard and primary selection: a word selected
// with the mouse becomes the primary selection, a middle click pastes it into
// a text field, Ctrl+V pastes the clipboard and Ctrl+C copies out. The page
// shows each field's state as its background, read from the live picture.
TEST_F(OnScreen, TheLivePageUsesTheDesktopsClipboardAndSelection)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_TRUE(clipboard->supportsSelection());
    QFile page(dir.filePath(QStringLiteral("fields.html")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<!DOCTYPE html><html><body style='margin:0;background:#fff'>"
               "<input id=a value='hello world' style='position:absolute;left:20px;top:20px;"
               "width:300px;height:40px;font:20px monospace;border:0;padding:0'>"
               "<input id=b style='position:absolute;left:20px;top:100px;width:300px;"
               "height:40px;font:20px monospace;border:0;padding:0'>"
               "<script>b.oninput = () => document.body.style.background ="
               " {hello: '#00ff00', pasted: '#0000ff'}[b.value] || '#ff0000';</script>"
               "</body></html>");
    page.close();
    form->resize(1500, 1000);
    form->show();
    ASSERT_TRUE(PumpUntil([this] { return Status().startsWith(QStringLiteral("Browser ready")); }));
    Part<QComboBox>("cboWidth")->setEditText(QStringLiteral("375"));
    Part<QLineEdit>("edtUrl")->setText(QStringLiteral("file://") + page.fileName());
    Part<QPushButton>("btnOpen")->click();
    ASSERT_TRUE(PumpUntil([this] { return Status().startsWith(QStringLiteral("Page loaded")); }));
    auto* view = form->findChild<TCEFWindowParent*>();
    ASSERT_TRUE(PumpUntil([&] { return !view->LastFrame().isNull(); }));
    // Page points in the view, through the picture's place and scale.
    const auto at = [&](double x, double y) {
        const QRect r = view->FrameRect();
        const double zoom = r.width() / 375.0;
        return QPoint(r.left() + int(x * zoom), r.top() + int(y * zoom));
    };
    // The picture is a JPEG: each channel near 0 or 255.
    const auto background = [&] {
        const QImage& frame = view->LastFrame();
        if (frame.isNull())
            return QRgb(0);
        const QRgb c = frame.pixel(frame.width() - 5, frame.height() - 5);
        return qRgb(qRed(c) > 128 ? 255 : 0, qGreen(c) > 128 ? 255 : 0, qBlue(c) > 128 ? 255 : 0)
            & 0xffffff;
    };

    // As the window system delivers them: a double click is press, release,
    // double click, release.
    const auto mouse = [&](QEvent::Type type, Qt::MouseButton button, const QPoint& p) {
        const Qt::MouseButtons held
            = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent e(type, QPointF(p), QPointF(view->mapToGlobal(p)), button, held, {});
        QCoreApplication::sendEvent(view, &e);
    };
    clipboard->clear(QClipboard::Selection);
    for (QEvent::Type type : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
             QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease })
        mouse(type, Qt::LeftButton, at(30, 40));
    EXPECT_TRUE(PumpUntil([&] { return clipboard->text(QClipboard::Selection) == "hello"; }, 5000))
        << clipboard->text(QClipboard::Selection).toStdString();

    mouse(QEvent::MouseButtonPress, Qt::MiddleButton, at(100, 120));
    mouse(QEvent::MouseButtonRelease, Qt::MiddleButton, at(100, 120));
    EXPECT_TRUE(PumpUntil([&] { return background() == 0x00ff00; }, 5000))
        << std::hex << background();

    clipboard->setText(QStringLiteral("pasted"));
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(PumpUntil([&] { return background() == 0x0000ff; }, 5000))
        << std::hex << background();

    clipboard->setText(QStringLiteral("before"));
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(PumpUntil([&] { return clipboard->text() == "pasted"; }, 5000))
        << clipboard->text().toStdString();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST_F(OnScreen, Pictures)
{
    const QString out = qEnvironmentVariable("LUMACAP_PICTURES");
    if (out.isEmpty())
        GTEST_SKIP() << "LUMACAP_PICTURES names no folder";
    const auto save = [&](const char* name) {
        QCoreApplication::processEvents();
        EXPECT_TRUE(form->grab().save(out + QLatin1Char('/') + QLatin1String(name)));
    };
    form->show();
    ASSERT_TRUE(PumpUntil([this] { return Status().startsWith(QStringLiteral("Browser ready")); }));
    auto* view = form->findChild<TCEFWindowParent*>();
    Part<QComboBox>("cboWidth")->setEditText(QStringLiteral("1024"));
    Part<QLineEdit>("edtUrl")->setText(QStringLiteral("file://") + QLatin1String(LUMACAP_SOURCE_DIR)
        + "/resources/sample/index.html");
    Part<QPushButton>("btnOpen")->click();
    ASSERT_TRUE(PumpUntil([this] { return Status().startsWith(QStringLiteral("Page loaded")); }));
    PumpUntil([&] { return view->LastFrame().size() == view->size(); });
    PumpUntil([] { return false; }, 500);
    save("lumacap-window.png");

    // A page of 34 bands of 1000 px: taken in slabs and cut at the height limit.
    QString bands;
    for (int i = 0; i < 34; ++i)
        bands += QStringLiteral("<div style='height:1000px;background:hsl(%1,60%,70%)'><h2>band "
                                "%2</h2></div>")
                     .arg(i * 10)
                     .arg(i + 1);
    QFile tall(dir.filePath(QStringLiteral("tall.html")));
    ASSERT_TRUE(tall.open(QIODevice::WriteOnly));
    tall.write(("<!DOCTYPE html><html><body style='margin:0;font:24px sans-serif'>" + bands
        + "</body></html>")
                   .toUtf8());
    tall.close();
    Part<QLineEdit>("edtUrl")->setText(QStringLiteral("file://") + tall.fileName());
    Part<QLineEdit>("edtWait")->setText(QStringLiteral("500"));
    Part<QPushButton>("btnShot")->click();
    ASSERT_TRUE(PumpUntil(
        [this] { return Status().startsWith(QStringLiteral("Capturing chunk 2/")); }, 60000));
    save("lumacap-capturing.png");
    ASSERT_TRUE(
        PumpUntil([this] { return Status().startsWith(QStringLiteral("Done: ")); }, 120000));
    save("lumacap-result.png");
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
