// The window on a real X display (a virtual one, no window manager) with the
// real browser: at each preset viewport width the top bar shows every button
// whole, the window lies inside the screen, and the live view's frames have
// the view's size in device pixels, drawn one to one.
#include "AboutBox.h"
#include "CefApplication.h"
#include "DevToolsChromium.h"
#include "MainForm.h"
#include "Types.h"
#include "WindowParent.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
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
            .WriteStdout = [](const QString&) {},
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
            .ShowAbout = [](QWidget*, const QString&, const THome&, const TShellOpen&) {},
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
        // The live view streams frames of its own size in device pixels.
        const QSize device = view->size() * view->devicePixelRatio();
        EXPECT_EQ(view->width(), width);
        ASSERT_TRUE(PumpUntil([&] { return view->LastFrame().size() == device; }))
            << view->LastFrame().width() << "x" << view->LastFrame().height() << " for "
            << device.width() << "x" << device.height();
        EXPECT_EQ(view->FrameRect().size(), view->size()) << "drawn one to one";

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
