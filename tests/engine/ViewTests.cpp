// The page view in the Browser tab, the network error names, and the view's
// size reaching the real browser.
#include "BrowserTestSupport.h"
#include "NetErrors.h"
#include "WindowParent.h"

#include <QGuiApplication>
#include <QPainter>

using namespace enginetest;

namespace {

struct NetErrorCase {
    const char* text;
    int code;
};

// A row prints as its text where a test fails.
inline void PrintTo(const NetErrorCase& row, std::ostream* os)
{
    *os << row.text;
}

class NetErrors : public ::testing::TestWithParam<NetErrorCase> { };

TEST_P(NetErrors, MapChromiumsNamesToItsCodes)
{
    EXPECT_EQ(NetErrorCode(QString::fromLatin1(GetParam().text)), GetParam().code);
}

// The failures a user meets, in words; the browser's own name only where
// there are none.
TEST(NetErrorReasons, SayWhatHappened)
{
    const std::pair<const char*, const char*> rows[] = {
        { "net::ERR_CONNECTION_REFUSED",
            "the server refused the connection (nothing listens there)" },
        { " ERR_NAME_NOT_RESOLVED ", "no server of that name could be found" },
        { "net::ERR_CERT_AUTHORITY_INVALID", "the server's certificate is not trusted" },
        { "net::ERR_SSL_PROTOCOL_ERROR", "no secure connection could be made with the server" },
        { "net::ERR_FILE_NOT_FOUND", "there is no such file" },
        { "net::ERR_CONNECTION_TIMED_OUT", "the server did not answer in time" },
        { "net::ERR_HTTP2_PROTOCOL_ERROR",
            "the browser could not load it (net::ERR_HTTP2_PROTOCOL_ERROR)" },
        { "", "the browser could not load it (no reason given)" },
    };
    for (const auto& [text, reason] : rows)
        EXPECT_EQ(NetErrorReason(QString::fromLatin1(text)), QLatin1String(reason)) << text;
}

INSTANTIATE_TEST_SUITE_P(Table, NetErrors,
    ::testing::Values(NetErrorCase { "net::ERR_ABORTED", -3 },
        NetErrorCase { "net::ERR_FAILED", -2 }, NetErrorCase { "net::ERR_TIMED_OUT", -7 },
        NetErrorCase { "net::ERR_FILE_NOT_FOUND", -6 },
        NetErrorCase { "net::ERR_CONNECTION_REFUSED", -102 },
        NetErrorCase { "net::ERR_NAME_NOT_RESOLVED", -105 },
        NetErrorCase { "net::ERR_NAME_RESOLUTION_FAILED", -137 },
        NetErrorCase { "net::ERR_CONNECTION_TIMED_OUT", -118 },
        NetErrorCase { "net::ERR_CERT_AUTHORITY_INVALID", -202 },
        NetErrorCase { "net::ERR_CERT_COMMON_NAME_INVALID", -200 },
        NetErrorCase { "net::ERR_UNSAFE_PORT", -312 },
        NetErrorCase { "net::ERR_INVALID_URL", -300 },
        NetErrorCase { "net::ERR_TOO_MANY_REDIRECTS", -310 },
        NetErrorCase { "net::ERR_HTTP2_PROTOCOL_ERROR", -337 },
        NetErrorCase { "net::ERR_BLOCKED_BY_CLIENT", -20 },
        NetErrorCase { "net::ERR_DNS_TIMED_OUT", -803 },
        // Without the prefix, with blanks around it; unknown texts are a plain failure.
        NetErrorCase { "ERR_EMPTY_RESPONSE", -324 },
        NetErrorCase { "  net::ERR_INTERNET_DISCONNECTED ", -106 },
        NetErrorCase { "net::ERR_SOMETHING_NEW", -2 }, NetErrorCase { "", -2 },
        NetErrorCase { "net::ERR_", -2 }));

QColor PixelAt(QWidget& w, int x, int y)
{
    return w.grab().toImage().pixelColor(x, y);
}

TEST(WindowParent, PlainBeforeTheFirstFrameThenTheFrameLetterboxed)
{
    TCEFWindowParent view;
    view.resize(400, 200);
    QPalette pal = view.palette();
    pal.setColor(QPalette::Window, QColor(10, 20, 30));
    view.setPalette(pal);
    EXPECT_EQ(PixelAt(view, 200, 100), QColor(10, 20, 30));

    // A 200 x 200 frame in a 400 x 200 view: scaled to 200 x 200, bars left and right.
    QImage frame(200, 200, QImage::Format_RGB32);
    frame.fill(QColor(250, 0, 0));
    view.ShowFrame(frame);
    EXPECT_EQ(PixelAt(view, 200, 100), QColor(250, 0, 0));
    EXPECT_EQ(PixelAt(view, 50, 100), QColor(10, 20, 30));
    EXPECT_EQ(PixelAt(view, 350, 100), QColor(10, 20, 30));

    // A wide frame shrinks to the width, bars above and below.
    QImage wide(800, 100, QImage::Format_RGB32);
    wide.fill(QColor(0, 250, 0));
    view.ShowFrame(wide);
    EXPECT_EQ(PixelAt(view, 200, 100), QColor(0, 250, 0));
    EXPECT_EQ(PixelAt(view, 200, 20), QColor(10, 20, 30));
    EXPECT_EQ(view.LastFrame().size(), QSize(800, 100));

    // A small frame is drawn at 1:1, centred, never stretched up.
    QImage small(100, 50, QImage::Format_RGB32);
    small.fill(QColor(0, 0, 250));
    view.ShowFrame(small);
    EXPECT_EQ(view.FrameRect(), QRect(150, 75, 100, 50));
    EXPECT_EQ(PixelAt(view, 200, 100), QColor(0, 0, 250));
    EXPECT_EQ(PixelAt(view, 140, 100), QColor(10, 20, 30));
    EXPECT_EQ(PixelAt(view, 200, 70), QColor(10, 20, 30));

    // A frame of a page laid out far taller than the view (a capture's full
    // size) leaves the last picture as it was; one that fits replaces it.
    QImage shrunk(8, 200, QImage::Format_RGB32);
    shrunk.fill(QColor(250, 250, 0));
    view.ShowFrame(shrunk, { 400, 10000, 0, 1 });
    EXPECT_EQ(view.LastFrame().size(), QSize(100, 50));
    EXPECT_EQ(PixelAt(view, 200, 100), QColor(0, 0, 250));
    view.ShowFrame(frame, { 200, 200, 0, 1 });
    EXPECT_EQ(view.LastFrame().size(), QSize(200, 200));
}

TEST(WindowParent, SizeChangesReachTheListener)
{
    TCEFWindowParent view;
    std::vector<QSize> sizes;
    view.OnResized = [&](const QSize& s) { sizes.push_back(s); };
    view.resize(300, 200);
    view.show();
    view.resize(640, 480);
    QCoreApplication::processEvents();
    view.UpdateSize();
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back(), QSize(640, 480));
}

class RealBrowserView : public EngineFixture { };

TEST_F(RealBrowserView, UpdateSizeSetsThePageWindowSize)
{
    ASSERT_TRUE(StartEngine());
    TCEFWindowParent view;
    view.resize(820, 530);
    view.show();
    RecordedPage page;
    page.Chromium->SetDefaultUrl(QString());
    ASSERT_TRUE(page.Chromium->CreateBrowser(&view));
    ASSERT_TRUE(PumpUntil([&] { return page.AfterCreated > 0; }));
    view.UpdateSize();
    auto size = [&]() -> QString {
        auto p = TCefDictionaryValue::New();
        p->SetString("expression", QStringLiteral("innerWidth + 'x' + innerHeight"));
        const auto* r = page.Call(1, QStringLiteral("Runtime.evaluate"), p);
        return r ? r->Value.GetValue("result").GetValue("value").GetString() : QString();
    };
    EXPECT_TRUE(PumpUntil([&] { return size() == QLatin1String("820x530"); }, 3000))
        << qPrintable(size());
    view.resize(700, 400);
    EXPECT_TRUE(PumpUntil([&] { return size() == QLatin1String("700x400"); }, 3000))
        << qPrintable(size());
}

} // namespace

namespace {

// Under a real display the view shows the page as the browser paints it;
// under the offscreen platform nobody can see it, so no frames are streamed.
// (Run with xvfb-run and QT_QPA_PLATFORM=xcb to see the first branch.)
TEST_F(RealBrowserView, LivePictureOnlyWhereItCanBeSeen)
{
    TinyHttpServer server;
    server.Bodies[QStringLiteral("/red")]
        = "<html><body style='margin:0;background:#f00'></body></html>";
    ASSERT_TRUE(StartEngine());
    TCEFWindowParent view;
    view.resize(400, 300);
    view.show();
    RecordedPage page;
    ASSERT_TRUE(page.Chromium->CreateBrowser(&view));
    ASSERT_TRUE(PumpUntil([&] { return page.AfterCreated > 0; }));
    view.UpdateSize();
    page.Chromium->LoadURL(server.Url(QStringLiteral("/red")));
    ASSERT_TRUE(PumpUntil([&] { return !page.MainLoadEnds().empty(); }));
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        PumpFor(500);
        EXPECT_TRUE(view.LastFrame().isNull());
        return;
    }
    ASSERT_TRUE(PumpUntil(
        [&] {
            const QImage& f = view.LastFrame();
            return !f.isNull() && f.pixelColor(f.width() / 2, f.height() / 2).red() > 200;
        },
        5000))
        << "frame " << view.LastFrame().width() << "x" << view.LastFrame().height() << " centre "
        << qPrintable(view.LastFrame().isNull()
                   ? QStringLiteral("-")
                   : view.LastFrame().pixelColor(view.LastFrame().rect().center()).name());
    EXPECT_LE(view.LastFrame().width(), 400);
    // Hidden, the stream stops: later paints no longer arrive.
    view.hide();
    PumpFor(200);
    const qint64 key = view.LastFrame().cacheKey();
    auto p = TCefDictionaryValue::New();
    p->SetString("expression", QStringLiteral("document.body.style.background='#00f'"));
    page.Call(1, QStringLiteral("Runtime.evaluate"), p);
    PumpFor(500);
    EXPECT_EQ(view.LastFrame().cacheKey(), key);
}

} // namespace
