// Page shaping in the real browser, driven as a capture session drives its
// page: the selector check agrees with the browser's parser, hidden
// elements keep their room and removed ones give it up, animations at rest
// give the same pixels twice, the wait-for probe and the element's box read
// the page right, and cookies, headers, the user agent and the login reach
// the address's host and no other.
#include "DevToolsParams.h"
#include "PageScripts.h"
#include "RawPage.h"
#include "ShapingParams.h"
#include "ShapingScripts.h"

#include "CssSelector.h"

#include <QImage>

using namespace enginetest;

namespace {

// Sends a real browser the scripts and parameters a page is shaped with, then checks pixels,
// computed styles and the requests that reach a local server. A test opens a RawPage through
// OpenPage, gives it settings that must be in place before the load, navigates, and then evaluates
// scripts whose answers the matching Read functions decode. Settings outlast a navigation, so
// tests that go through several rows on one page take a row's new-document script or request gate
// off before the next row. The small helpers turn replies, screenshots and colours into values
// that compare well.
class PageShaping : public EngineFixture {
protected:
    // The engine as StartEngine starts it, with one more browser switch.
    bool StartEngineWith(const QString& name, const QString& value)
    {
        // The application object that is already there goes first, as the next line puts a new one
        // in the same global. Paths and switches are then set before StartMainProcess, because a
        // browser process takes its command line when it starts.
        DestroyGlobalCEFApp();
        GlobalCEFApp = new TCefApplication;
        GlobalCEFApp->SingleProcess = false;
        GlobalCEFApp->RootCache = FDir.filePath(QStringLiteral("cef_userdata"));
        GlobalCEFApp->Cache = FDir.filePath(QStringLiteral("cef_userdata/cache"));
        GlobalCEFApp->LogFile = FDir.filePath(QStringLiteral("cef_debug.log"));
        // Drawing without a GPU lets the tests run on machines that have none. The last switch
        // makes Chromium keep shared memory in temporary files and not in /dev/shm, which is often
        // small in containers.
        for (const char* s : { "disable-gpu", "disable-gpu-compositing", "disable-dev-shm-usage" })
            GlobalCEFApp->AddCustomCommandLine(QString::fromLatin1(s));
        GlobalCEFApp->AddCustomCommandLine(name, value);
        return GlobalCEFApp->StartMainProcess();
    }
    // A page of the browser at a desktop viewport of the given size.
    bool OpenPage(RawPage& page, int width = 400, int height = 300, bool started = false)
    {
        // With started set, the engine is not started here; this is for a test that has already
        // called StartEngineWith. Otherwise the start has to succeed before the page is opened.
        if ((!started && !StartEngine(false)) || !page.Open())
            return false;
        return page
            .Result(
                "Emulation.setDeviceMetricsOverride", DeviceMetricsParams(width, height)->ToJson())
            .IsValid();
    }
};

// Runtime.evaluate as a session sends it; success and result as its readers take them.
struct Answer {
    bool Success;
    TCefValue Result;
};
// Success only means that the command was answered without a protocol error. A script that throws
// still gets a normal answer, with the exception described inside the result, so the Read
// functions need both values to tell the cases apart.
Answer Evaluate(RawPage& page, const QString& script)
{
    const TCefValue reply = page.Call("Runtime.evaluate", EvaluateParams(script)->ToJson());
    return { reply.IsValid() && !reply.HasKey("error"), reply.GetValue("result") };
}

// The fixed format matters because QImage's comparison and pixel reading would otherwise depend on
// how the PNG was decoded. Bytes that are no image give a null image, so callers check the size or
// isNull before they rely on it.
QImage Shot(RawPage& page, const std::string& params = R"({"format":"png"})")
{
    return QImage::fromData(page.Screenshot(params)).convertToFormat(QImage::Format_RGB32);
}

QString Hex(QRgb c)
{
    // The mask drops the alpha byte, so a pixel 0xff0000ff and a table value 0x0000ff both give
    // "#0000ff". The width of 6 keeps the leading zeros, and text is easier to read in a failure
    // than a number.
    return QStringLiteral("#%1").arg(c & 0xffffff, 6, 16, QLatin1Char('0'));
}

// Status and content type stay at the defaults of HttpResponse; callers change them on the
// returned value, as the GIF and the 403 answer do.
HttpResponse Html(const QByteArray& body)
{
    HttpResponse r;
    r.Body = body;
    return r;
}

// Each selector is judged twice, by the browser's querySelector and by CheckCssSelector, against a
// column of its own. The two columns differ only in the rows under the comments in the table,
// where the difference is intended.
TEST_F(PageShaping, TheSelectorCheckAgreesWithTheBrowser)
{
    TinyHttpServer server;
    RawPage page;
    ASSERT_TRUE(OpenPage(page));
    ASSERT_TRUE(page.Navigate(server.Url("/")));
    struct Row {
        const char* selector;
        bool checker, browser; // valid for each
    } rows[] = {
        { "div > p + span ~ em", true, true },
        { "a, b , c", true, true },
        { "[href^='https://'][href$=\".pdf\" i]", true, true },
        { "*|*", true, true },
        { "p::before", true, true },
        { "::part(x):hover", true, true },
        { "::part(x)::before", true, true },
        { "::-webkit-scrollbar-thumb:hover", true, true },
        { ":not(.a, .b)", true, true },
        { "div:has(> img)", true, true },
        { ":nth-child(2n + 1 of .card)", true, true },
        { ":nth-last-child(-n+3)", true, true },
        { ":lang(en)", true, true },
        { "#\\31 23", true, true },
        { ".a\\:b", true, true },
        { "div /* x */ > p", true, true },
        { "& p", true, true },
        { "div >", false, false },
        { "> div", false, false },
        { "a > > b", false, false },
        { "a,", false, false },
        { ",a", false, false },
        { "div)", false, false },
        { "div {", false, false },
        { "a!", false, false },
        { "a || b", false, false },
        { "#1a", false, false },
        { ".1", false, false },
        { "[data-x=1]", false, false },
        { "[data-x=a b]", false, false },
        { "[data-x='a''b']", false, false },
        { "[class~=x s]", false, false },
        { ":not()", false, false },
        { ":has()", false, false },
        { ":nth-child(2x+1)", false, false },
        { ":nth-of-type(2n of .a)", false, false },
        { ":lang()", false, false },
        { "div/**/p", false, false },
        { "p::before > a", false, false },
        { "p::before.a", false, false },
        { "p::first-line:hover", false, false },
        { "p::before::after", false, false },
        // What the browser mends at the end of a selector alone would open
        // a string, or escape what follows, in a stylesheet.
        { "[data-x=\"a]", false, true },
        { "[data-x", false, true },
        { "a\\", false, true },
        // Sound syntax; the names are the page's (an @namespace, the
        // languages :lang() takes, a pseudo-class that does not exist).
        { "svg|circle", true, false },
        { ":lang(en, \"de\")", true, false },
        { "a:hoverr", true, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.selector);
        const QString selector = QString::fromUtf8(row.selector);
        // Whether the selector matches an element plays no part: querySelector returns null for no
        // match and throws only for a selector it can't parse. JsString makes the selector a
        // script literal, so quotes and backslashes in the rows arrive unchanged.
        const std::string browser = page.Eval(QStringLiteral(
            "(() => { try { document.querySelector(%1); return 'valid'; } catch (e) { return "
            "e.name; } })()")
                                                  .arg(JsString(selector)));
        QString error;
        EXPECT_EQ(browser, row.browser ? "valid" : "SyntaxError");
        EXPECT_EQ(CheckCssSelector(selector, error), row.checker) << error.toStdString();
    }
}

// The banner fills y 0 to 100, with a green child over its first 40 pixels, and the blue content
// follows from 100 to 200. The child sets its own visibility, which would keep it drawn if only
// the banner's inherited value were hidden. The script at the end records what the page itself
// sees while it loads, before any script that is sent after the load.
const QByteArray kBannerPage = "<!DOCTYPE html><style>body{margin:0;background:#fff}"
                               "#banner{height:100px;background:#f00}"
                               "#banner span{display:block;height:40px;background:#0f0;"
                               "visibility:visible}"
                               "#content{height:100px;background:#00f}</style>"
                               "<div id=banner><span></span></div><div id=content></div>"
                               "<script>window.seenAtLoad = getComputedStyle("
                               "document.getElementById('banner')).visibility + ' ' + "
                               "document.getElementById('content').getBoundingClientRect().top"
                               "</script>";

// Shows that hiding keeps the layout and removing closes the gap, both when the shaping is in
// place before the load and when it comes after. With the banner removed the content moves from y
// 100 to 0, so the pixels at 10 and 50 turn blue and the one at 150 is bare white.
TEST_F(PageShaping, HiddenKeepsItsRoomRemovedGivesItUp)
{
    HandlerHttpServer server([](const HttpRequest&) { return Html(kBannerPage); });
    RawPage page;
    ASSERT_TRUE(OpenPage(page));
    struct Row {
        const char* name;
        QStringList hide, remove;
        bool beforeNavigation; // the new-document script, or after the load only
        const char* seenAtLoad;
        QRgb at10, at50, at150; // pixels down the left edge
    } rows[] = {
        { "nothing", {}, {}, false, "visible 100", 0x00ff00, 0xff0000, 0x0000ff },
        { "hidden", { "#banner" }, {}, true, "hidden 100", 0xffffff, 0xffffff, 0x0000ff },
        { "removed", {}, { "#banner" }, true, "visible 0", 0x0000ff, 0x0000ff, 0xffffff },
        { "hidden after the load", { "#banner" }, {}, false, "visible 100", 0xffffff, 0xffffff,
            0x0000ff },
        { "removed after the load", {}, { "#banner", "x:hoverr" }, false, "visible 100", 0x0000ff,
            0x0000ff, 0xffffff },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TPageShaping s;
        s.HideSelectors = row.hide;
        s.RemoveSelectors = row.remove;
        // Stays empty in rows without a new-document script, which is how the end of the loop
        // knows whether there is one to take off.
        std::string scriptId;
        if (row.beforeNavigation) {
            // The script only runs in documents created after it was added, so it must be
            // registered before the navigation.
            const TCefValue added = page.Result("Page.addScriptToEvaluateOnNewDocument",
                NewDocumentScriptParams(ShapingDocumentScript(s))->ToJson());
            scriptId = added.GetValue("identifier").GetString().toStdString();
            ASSERT_FALSE(scriptId.empty());
        }
        ASSERT_TRUE(page.Navigate(server.Url("/")));
        // Rows shaped only after the load expect "visible 100" here even though their screenshot
        // differs later. In the "removed" row the page still finds the banner and reads its
        // visibility, so the element is in the document with its room gone.
        EXPECT_EQ(page.Eval("window.seenAtLoad"), row.seenAtLoad)
            << "what the page's own script saw as it ran";
        // Runs in every row, also where the new-document script has already done the work, and
        // reports how many elements each selector matched.
        const Answer a = Evaluate(page, ApplyShapingScript(s));
        const TShapingApplied applied = ReadShapingApplied(a.Success, a.Result);
        ASSERT_TRUE(applied.Ran);
        // The list has one count per hide selector: {1} where the banner is hidden, and empty
        // where nothing is.
        EXPECT_EQ(applied.Hidden, QList<int>(row.hide.size(), 1));
        // The second argument is the value for a missing entry, so rows that remove nothing pass,
        // while rows with a remove selector must have matched exactly one element.
        EXPECT_EQ(applied.Removed.value(0, 1), 1);
        // A selector the browser can't parse is reported by name and doesn't stop the valid one
        // beside it from working.
        EXPECT_EQ(applied.Refused,
            row.remove.contains("x:hoverr") ? QStringList({ "x:hoverr" }) : QStringList());
        const QImage shot = Shot(page);
        ASSERT_EQ(shot.size(), QSize(400, 300));
        EXPECT_EQ(Hex(shot.pixel(10, 10)), Hex(row.at10))
            << "the banner's child asked to be visible";
        EXPECT_EQ(Hex(shot.pixel(10, 50)), Hex(row.at50));
        EXPECT_EQ(Hex(shot.pixel(10, 150)), Hex(row.at150));
        // The page is shared by all rows, so a script left registered would shape the next row's
        // document too.
        if (!scriptId.empty())
            page.Result("Page.removeScriptToEvaluateOnNewDocument",
                R"({"identifier":")" + scriptId + R"("})");
    }
}

// Every kind of motion a page has: a CSS animation without end, a
// transition started after the load, a fade that ends, an animation of the
// page's script, an SVG animation, an animated GIF, a script's own loop
// that stops for reduced motion, a focused field's caret. Each needs its
// own part of the rest: the stylesheet (transitions, CSS animations, the
// caret), the settling (script and SVG animations), reduced motion (the
// loop), the browser's image policy (the GIF).
const QByteArray kMovingPage
    = "<!DOCTYPE html><style>body{margin:0;background:#fff}"
      "@keyframes spin{from{transform:rotate(0deg)}to{transform:rotate(360deg)}}"
      "#spin{width:120px;height:20px;margin:30px;background:#000;"
      "animation:spin 2s linear infinite}"
      "#grow{height:20px;width:10px;background:#00f;transition:width 5s linear}"
      "@keyframes fade{from{opacity:0}to{opacity:1}}"
      "#fade{height:20px;width:200px;background:#0a0;animation:fade 10s forwards}"
      "input{font-size:30px;width:300px;border:0;outline:0}</style>"
      "<div id=spin></div><div id=grow></div><div id=fade></div>"
      "<div id=waapi style='height:20px;width:50px;background:#f0f'></div>"
      "<svg width=200 height=20><rect width=20 height=20 fill='#f80'>"
      "<animate attributeName=x from=0 to=180 dur=1s repeatCount=indefinite /></rect></svg>"
      "<img src=/anim.gif width=40 height=40>"
      "<div id=loop style='height:10px;width:10px;background:#f00;position:relative'></div>"
      "<br><input id=field value='text'>"
      "<script>requestAnimationFrame(() => requestAnimationFrame(() => {"
      " document.getElementById('grow').style.width = '300px'; }));"
      "document.getElementById('waapi').animate([{transform:'translateX(0)'},"
      "{transform:'translateX(300px)'}], {duration: 1500, iterations: Infinity});"
      "document.getElementById('field').focus();"
      "if (!matchMedia('(prefers-reduced-motion: reduce)').matches) (function loop() {"
      " document.getElementById('loop').style.left = (performance.now() / 10 % 300) + 'px';"
      " requestAnimationFrame(loop); })();</script>";

// Two frames of 10 x 10, red then blue, 200 ms each, looping: an
// uncompressed GIF (a clear code every two pixels keeps codes at 3 bits).
QByteArray AnimatedGif()
{
    // The length is given because the data holds zero bytes, at which a plain C string would end.
    // It is the sum of the three literals' lengths, 44 in all, and has to change with them.
    QByteArray gif("GIF89a\x0a\x00\x0a\x00\x81\x00\x00"
                   "\xff\x00\x00\x00\x00\xff\x00\x00\x00\x00\x00\x00"
                   "\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00",
        13 + 12 + 19);
    for (const int colour : { 0, 1 }) {
        gif.append("\x21\xf9\x04\x00\x14\x00\x00\x00", 8);
        gif.append("\x2c\x00\x00\x00\x00\x0a\x00\x0a\x00\x00", 10);
        QByteArray packed;
        uint32_t bits = 0;
        int count = 0;
        // Packs 3-bit codes with the lowest bits first and writes out each byte as it fills. For
        // the codes 4, 1, 1 the bits are 4 + 8 + 64 = 76 after nine bits, so byte 0x4c goes out
        // and one bit is carried over.
        const auto put = [&](int code) {
            bits |= uint32_t(code) << count;
            for (count += 3; count >= 8; count -= 8, bits >>= 8)
                packed.append(char(bits & 0xff));
        };
        // Fifty rounds of three codes and the end code make 151 codes, or 453 bits, which is 57
        // bytes. That fits in a single GIF data block, whose length byte can say at most 255; a
        // larger picture would need its data split.
        for (int pixel = 0; pixel < 100; pixel += 2) {
            put(4);
            put(colour);
            put(colour);
        }
        put(5);
        // 453 bits leave 5 over after the last full byte, so without this the end code would be
        // cut off.
        if (count > 0)
            packed.append(char(bits & 0xff));
        gif.append('\x02');
        gif.append(char(packed.size()));
        gif.append(packed);
        gif.append('\x00');
    }
    return gif.append('\x3b');
}

// The same page is photographed three times in each of two passes. The first pass, with motion
// allowed, must give differing pictures; without it, equal pictures in the second pass could
// simply mean that the motion never shows.
TEST_F(PageShaping, AnimationsAtRestGiveTheSamePixelsTwice)
{
    const QByteArray gif = AnimatedGif();
    HandlerHttpServer server([&](const HttpRequest& r) {
        // Any path other than the GIF's gets the page, so a request the browser makes by itself is
        // answered as well.
        HttpResponse response = Html(r.Path == "/anim.gif" ? gif : kMovingPage);
        if (r.Path == "/anim.gif")
            response.ContentType = "image/gif";
        return response;
    });
    // What an automated run with --no-animations starts the browser with.
    ASSERT_TRUE(StartEngineWith("blink-settings", "imageAnimationPolicy=2"));
    RawPage page;
    // The last argument says that the engine is already running, since StartEngineWith has just
    // started it with the image policy.
    ASSERT_TRUE(OpenPage(page, 400, 300, true));
    // As a focused window: the caret is drawn and blinks.
    ASSERT_TRUE(page.Result("Emulation.setFocusEmulationEnabled", R"({"enabled":true})").IsValid());

    for (const bool still : { false, true }) {
        SCOPED_TRACE(still ? "no animations" : "as the page moves");
        TPageShaping s;
        s.NoAnimations = still;
        // The page's script asks for reduced motion once, as it loads, and starts its loop or
        // doesn't. The emulated media must therefore be set before the navigation.
        ASSERT_TRUE(
            page.Result("Emulation.setEmulatedMedia", EmulatedMediaParamsJson(s)).IsValid());
        std::string scriptId;
        if (still) {
            scriptId = page.Result("Page.addScriptToEvaluateOnNewDocument",
                               NewDocumentScriptParams(ShapingDocumentScript(s))->ToJson())
                           .GetValue("identifier")
                           .GetString()
                           .toStdString();
        }
        ASSERT_TRUE(page.Navigate(server.Url("/")));
        // Gives the page time to start the width transition, which waits for two animation frames,
        // so that there is motion under way when the shaping is applied.
        PumpFor(300);
        const Answer a = Evaluate(page, ApplyShapingScript(s));
        ASSERT_TRUE(ReadShapingApplied(a.Success, a.Result).Ran);
        QList<QImage> shots;
        for (int i = 0; i < 3; ++i) {
            if (still) {
                // Settling is repeated before each picture, so it must also leave an already
                // settled page as it is. The assertion makes sure a failed script isn't mistaken
                // for a page at rest.
                ASSERT_TRUE(Evaluate(page, SettleAnimationsScript()).Success);
            }
            shots << Shot(page);
            // It is also longer than one GIF frame of 200 ms, so a GIF still playing would have
            // changed frame between two pictures.
            PumpFor(350); // between two blinks of the caret
        }
        // Two null images compare as equal, so an empty screenshot has to be ruled out before the
        // comparisons.
        ASSERT_FALSE(shots[0].isNull());
        if (still) {
            EXPECT_EQ(shots[0], shots[1]);
            EXPECT_EQ(shots[1], shots[2]);
            // The transition takes 5 s and the fade 10 s, while the waits in this pass come to 300
            // + 3 x 350 = 1350 ms. The end values show that they were brought to their end rather
            // than waited for. A natural width of 10 proves that the GIF did load and isn't merely
            // missing.
            EXPECT_EQ(page.Eval("[getComputedStyle(document.getElementById('grow')).width,"
                                " getComputedStyle(document.getElementById('fade')).opacity,"
                                " matchMedia('(prefers-reduced-motion: reduce)').matches,"
                                " document.activeElement.id, document.images[0].naturalWidth]"
                                ".join(' ')"),
                "300px 1 true field 10")
                << "a transition and a fade at their end, the field still focused";
        } else {
            EXPECT_NE(shots[0], shots[1]);
            EXPECT_NE(shots[1], shots[2]);
        }
        if (!scriptId.empty())
            page.Result("Page.removeScriptToEvaluateOnNewDocument",
                R"({"identifier":")" + scriptId + R"("})");
    }
}

// Probes every condition twice: soon after the load, and again once the page's timer has run. The
// first round has to ask for #late and window.ready before the 700 ms are over, so those rows come
// ahead of the one whose promise takes 100 ms.
TEST_F(PageShaping, TheWaitForProbeReadsThePage)
{
    const QByteArray body = "<!DOCTYPE html><div class=gone style='display:none'>x</div>"
                            "<div class=unseen style='visibility:hidden'>x</div>"
                            "<div class=folded style='height:0;overflow:hidden'>x</div>"
                            "<script>setTimeout(() => { const d = document.createElement('p');"
                            " d.id = 'late'; d.textContent = 'late'; document.body.append(d);"
                            " window.ready = true; }, 700);</script>";
    HandlerHttpServer server([&](const HttpRequest&) { return Html(body); });
    RawPage page;
    ASSERT_TRUE(OpenPage(page));
    ASSERT_TRUE(page.Navigate(server.Url("/")));

    struct Row {
        const char* what; // as --wait-for is given
        // An element that matches but can't be seen counts in matches without being ready, as the
        // three class rows show. An expression that fails on something not yet defined is an error
        // but not fatal, because the page may still define it. Fatal is for conditions that no
        // waiting can mend, such as text that doesn't parse.
        bool readyNow, readyLater, fatal;
        int matches;
        const char* error;
    } rows[] = {
        { "#late", false, true, false, 0, "" },
        { "js:window.ready === true", false, true, false, 0, "" },
        { ".gone", false, false, false, 1, "" },
        { ".unseen", false, false, false, 1, "" },
        { ".folded", false, false, false, 1, "" },
        { "js:new Promise((r) => setTimeout(() => r(document.title === ''), 100))", true, true,
            false, 0, "" },
        { "js:window.app.ready", false, false, false, 0,
            "TypeError: Cannot read properties of undefined (reading 'ready')" },
        { "js:throw 5", false, false, true, 0, "" },
        { "js:1 +", false, false, true, 0, "" },
        { "p:hoverr", false, false, true, 0, "" },
    };
    const auto probe = [&](const TPageShaping& s) {
        const Answer a = Evaluate(page, WaitForProbeScript(s));
        return ReadWaitProbe(a.Success, a.Result);
    };
    // Filled in the order of rows and read back by the same index below. A failed assertion in the
    // loop leaves the test, so the two can't get out of step.
    std::vector<TPageShaping> shapings;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TPageShaping s;
        QString error;
        ASSERT_TRUE(ParsePageShapingOption("--wait-for", row.what, s, error))
            << error.toStdString();
        const TWaitProbe now = probe(s);
        EXPECT_EQ(now.Ready, row.readyNow);
        EXPECT_EQ(now.Fatal, row.fatal) << now.Error.toStdString();
        EXPECT_EQ(now.Matches, row.matches);
        if (*row.error) {
            EXPECT_EQ(now.Error.toStdString(), row.error);
        }
        // The wording of a fatal error isn't fixed by the table; there only has to be one.
        if (row.fatal) {
            EXPECT_FALSE(now.Error.isEmpty());
        }
        shapings.push_back(s);
    }
    // The timer adds #late before it sets window.ready, so once ready is true both conditions can
    // be met. The rows with readyLater false must still be unready after this.
    ASSERT_TRUE(PumpUntil([&] { return page.Eval("window.ready === true") == "true"; }, 5000));
    for (size_t i = 0; i < shapings.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_EQ(probe(shapings[i]).Ready, rows[i].readyLater);
    }
}

// The box has to be in page coordinates, rounded outward to whole pixels, and it must be taken
// from an element that really has one. The element is about five times as high as the 600 pixel
// viewport, so it can never be in view as a whole.
TEST_F(PageShaping, TheBoxOfAnElementTallerThanTheViewport)
{
    // 1234.5 px down, 300.25 px wide, 3020 px tall with its borders: red on
    // top, blue at the bottom.
    const QByteArray body = "<!DOCTYPE html><style>body{margin:0;background:#fff}"
                            "#pad{height:1234.5px}#tall{margin-left:8px;width:300.25px;"
                            "height:3000px;background:#0f0;border-top:10px solid #f00;"
                            "border-bottom:10px solid #00f}#hidden{display:none}</style>"
                            "<div id=pad></div><div class=card id=hidden></div>"
                            "<div class=card id=tall></div><div style='height:500px'></div>";
    HandlerHttpServer server([&](const HttpRequest&) { return Html(body); });
    RawPage page;
    ASSERT_TRUE(OpenPage(page, 800, 600));
    ASSERT_TRUE(page.Navigate(server.Url("/")));

    const auto box = [&](const QString& selector) {
        const Answer a = Evaluate(page, ElementBoxScript(selector));
        return ReadElementBox(a.Success, a.Result, selector);
    };
    // The second round moves the element's top to 1234.5 - 777 = 457.5 within the viewport. The
    // expected box is the same, so the scroll offset must be added back.
    for (const char* scroll : { "0", "777" }) {
        SCOPED_TRACE(std::string("scrolled to ") + scroll);
        page.Eval(QStringLiteral("scrollTo(0, %1)").arg(scroll));
        // The first .card is display: none and the second is the tall one, so the search has to go
        // past a match without a box.
        const TElementBox b = box(QStringLiteral(".card"));
        ASSERT_TRUE(b.Found) << b.Reason.toStdString();
        // Left and top are rounded down, right and bottom up. The right edge 308.25 becomes 309,
        // and 309 - 8 = 301; the bottom 4254.5 becomes 4255, and 4255 - 1234 = 3021.
        EXPECT_EQ(b.X, 8);
        EXPECT_EQ(b.Y, 1234);
        EXPECT_EQ(b.Width, 301); // 8 to 308.25, outward
        EXPECT_EQ(b.Height, 3021); // 1234.5 to 4254.5, outward
    }
    // Matching without a box and not matching at all give different reasons, so a user can tell a
    // hidden element from a mistyped selector.
    EXPECT_EQ(box(QStringLiteral("#hidden")).Reason.toStdString(),
        "--selector '#hidden': 1 element match, none has a box (display: none or no size)");
    EXPECT_EQ(box(QStringLiteral("#nothing")).Reason.toStdString(),
        "--selector '#nothing': no element matches");
    // A selector that doesn't parse is marked fatal, which sets it apart from one that merely
    // finds nothing.
    EXPECT_TRUE(box(QStringLiteral("p:hoverr")).Fatal);

    // The capture of that box is the element and only it.
    const TElementBox b = box(QStringLiteral(".card"));
    const QImage shot
        = Shot(page, BuildCaptureParams(true, b.X, b.Y, b.Width, b.Height, false)->ToJson());
    ASSERT_EQ(shot.size(), QSize(301, 3021));
    // The sample points keep off the outermost pixels, which the element covers only in part. Row
    // 0 starts at page y 1234 while the border starts at 1234.5, and column 300 ends beyond the
    // right edge at 308.25; row 1 and column 299 lie fully inside.
    EXPECT_EQ(Hex(shot.pixel(150, 1)), "#ff0000");
    EXPECT_EQ(Hex(shot.pixel(150, 1500)), "#00ff00");
    EXPECT_EQ(Hex(shot.pixel(0, 1500)), "#00ff00");
    EXPECT_EQ(Hex(shot.pixel(299, 1500)), "#00ff00");
    EXPECT_EQ(Hex(shot.pixel(150, 3019)), "#0000ff");
}

// Takes cookies from a cookie file and from the --cookie option through to the server's answer.
// The first load is without cookies and must be refused, which shows that the later "in" comes
// from the cookies.
TEST_F(PageShaping, CookiesFromAFileAndForTheAddress)
{
    HandlerHttpServer server([](const HttpRequest& r) {
        const QByteArray cookie = r.Headers.count("cookie") ? r.Headers.at("cookie") : "";
        // All four cookies are needed, and searching the header for each of them leaves their
        // order open.
        const bool in = cookie.contains("SID=s3cret") && cookie.contains("pref=1")
            && cookie.contains("wide=2") && cookie.contains("ho=3");
        HttpResponse response = Html(in ? "<p>in</p>" : "<p>forbidden</p>");
        if (!in)
            response.Status = "403 Forbidden";
        return response;
    });
    RawPage page;
    ASSERT_TRUE(OpenPage(page));
    QList<TShapingCookie> cookies;
    QString error;
    // The fields are separated by tabs. The first line is a comment, but #HttpOnly_ also begins
    // with a hash and still holds a cookie, so a reader can't skip every line that starts with
    // one. An expiry of 0 means a cookie for the session only.
    ASSERT_TRUE(ReadCookiesTxt("# Netscape HTTP Cookie File\n"
                               "127.0.0.1\tFALSE\t/\tFALSE\t0\tSID\ts3cret\n"
                               ".127.0.0.1\tTRUE\t/\tFALSE\t4102444800\twide\t2\n"
                               "#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tho\t3\n"
                               "example.com\tFALSE\t/\tTRUE\t0\telsewhere\t4\n",
        cookies, error))
        << error.toStdString();
    TPageShaping flag;
    // The option gives only a name and a value. The host has to come from the address passed to
    // SetCookiesParamsJson below.
    ASSERT_TRUE(ParsePageShapingOption("--cookie", "pref=1", flag, error));
    cookies << flag.Cookies;

    const QString address = server.Url("/");
    ASSERT_TRUE(page.Navigate(address));
    EXPECT_EQ(page.Eval("document.body.innerText"), "forbidden");
    ASSERT_TRUE(
        page.Result("Network.setCookies", SetCookiesParamsJson(cookies, address)).IsValid());
    // Cookies go out with requests, so the page already loaded doesn't change and has to be
    // fetched again.
    ASSERT_TRUE(page.Navigate(address));
    EXPECT_EQ(page.Eval("document.body.innerText"), "in");
    // The names are sorted because the test doesn't rely on the order in which the browser lists
    // them.
    EXPECT_EQ(page.Eval("document.cookie.split('; ').sort().join(' ')"), "SID=s3cret pref=1 wide=2")
        << "the HttpOnly cookie is the server's alone";
    // Asks the browser's own store, so nothing is sent to that host. The file marks this cookie as
    // secure, which is why the address asked about is https.
    EXPECT_TRUE(QString::fromStdString(
        page.Call("Network.getCookies", R"({"urls":["https://example.com/"]})").ToJson())
                    .contains(R"("name":"elsewhere","value":"4","domain":"example.com")"))
        << "another host's cookie is set for that host";
}

// The request gate as a session runs it: every paused request let go with
// ContinueRequestParamsJson, every challenge answered by TAuthAnswers.
void RunGate(RawPage& page, const TPageShaping& s, const QString& address, TAuthAnswers& answers,
    int& challenges)
{
    // The handler keeps references to the shaping, the address, the answers and the counter, so
    // these must live as long as events can arrive. A caller whose variables end sooner has to
    // clear OnEvent first.
    page.OnEvent = [&page, &s, address, &answers, &challenges](
                       const std::string& method, const TCefValue& params) {
        // A paused request waits until it is continued, so leaving one unanswered would keep the
        // page from loading.
        if (method == "Fetch.requestPaused")
            page.Send("Fetch.continueRequest", ContinueRequestParamsJson(params, s, address));
        if (method == "Fetch.authRequired") {
            // Counts the challenges and not the logins given, so one that is answered without a
            // login is counted as well.
            ++challenges;
            page.Send("Fetch.continueWithAuth", answers.Answer(params, s, address)->ToJson());
        }
    };
}

// The page of 127.0.0.1 with an image of its own and one of localhost, the
// same server under another host name.
HttpResponse TwoHostPage(const HttpRequest& r)
{
    if (r.Path == "/")
        return Html("<p>page</p><img src='/own.png'><img src='http://localhost:"
            + r.Host.section(':', 1).toLatin1() + "/other.png'>");
    // The images' body is no picture. The tests only look at which requests were made and with
    // what headers.
    return Html("img");
}

TEST_F(PageShaping, HeadersGoToTheAddressHostAloneTheUserAgentEverywhere)
{
    HandlerHttpServer server(TwoHostPage);
    RawPage page;
    ASSERT_TRUE(OpenPage(page));
    TPageShaping s;
    QString error;
    ASSERT_TRUE(ParsePageShapingOption("--header", "X-Token: s3cret", s, error));
    ASSERT_TRUE(ParsePageShapingOption("--header", "Accept-Language: de", s, error));
    ASSERT_TRUE(ParsePageShapingOption("--user-agent", "LumacapTest/1", s, error));
    const QString address = server.Url("/");
    TAuthAnswers answers;
    int challenges = 0;
    RunGate(page, s, address, answers, challenges);
    ASSERT_TRUE(NeedsRequestGate(s));
    // RunGate has set the handler before this, so there is no moment in which a request is paused
    // with nobody to continue it.
    ASSERT_TRUE(page.Result("Fetch.enable", FetchEnableParamsJson(s, address)).IsValid());
    ASSERT_TRUE(
        page.Result("Emulation.setUserAgentOverride", UserAgentParams(s.UserAgent)->ToJson())
            .IsValid());
    ASSERT_TRUE(page.Navigate(address));
    // Three requests are expected: the page and its two images. The comparison is "at least", here
    // and for the counts below, because a browser may ask for more by itself; the pause after it
    // lets such requests arrive and be checked too.
    ASSERT_TRUE(PumpUntil([&] { return server.Requests.size() >= 3; }));
    PumpFor(200);
    int own = 0, other = 0;
    for (const HttpRequest& r : server.Requests) {
        SCOPED_TRACE((r.Host + r.Path).toStdString());
        const bool isOwn = r.Host.startsWith("127.0.0.1:");
        (isOwn ? own : other)++;
        // "-" stands for a header that isn't there, so a token that leaked to localhost would show
        // up as its value in the failure.
        EXPECT_EQ(
            r.Headers.count("x-token") ? r.Headers.at("x-token") : "-", isOwn ? "s3cret" : "-");
        // The browser may send an Accept-Language of its own to localhost, so the check is on the
        // value "de" and not on whether the header is present.
        EXPECT_EQ(
            r.Headers.count("accept-language") && r.Headers.at("accept-language") == "de", isOwn);
        EXPECT_EQ(r.Headers.at("user-agent"), "LumacapTest/1");
    }
    EXPECT_GE(own, 2);
    EXPECT_GE(other, 1);
    EXPECT_EQ(page.Eval("navigator.userAgent"), "LumacapTest/1");
    // Gives the image's address only if its loading has ended. An image that failed to decode also
    // counts as complete, so this shows that the request was let go and not that a picture was
    // drawn.
    EXPECT_EQ(page.Eval("document.images[0].complete && document.images[0].src"),
        server.Url("/own.png").toStdString());
}

// The server asks for a login under either host name, so the localhost image is refused as well.
// The login must answer the page's own host, must not be tried again once refused, and must never
// go to localhost.
TEST_F(PageShaping, TheLoginAnswersItsOwnHostOnceAndNoOther)
{
    HandlerHttpServer server([](const HttpRequest& r) {
        const QByteArray expected = "Basic " + QByteArray("ann:s3cret").toBase64();
        const bool in
            = r.Headers.count("authorization") && r.Headers.at("authorization") == expected;
        if (!in) {
            HttpResponse refused = Html("<p>no</p>");
            refused.Status = "401 Unauthorized";
            // This header makes the refusal a challenge; a 401 without it gives the browser
            // nothing to answer.
            refused.Headers << "WWW-Authenticate: Basic realm=\"r\"";
            return refused;
        }
        return TwoHostPage(r);
    });
    RawPage page;
    ASSERT_TRUE(OpenPage(page));
    const QString given = server.Url("/").replace("http://", "http://ann:s3cret@");
    struct Row {
        const char* password;
        const char* body;
        int challenges;
    } rows[] = { { "wrong", "no", 2 }, { "s3cret", "page", 1 } };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.password);
        // Later checks go through all recorded requests, so those of the row before must not be
        // among them.
        server.Requests.clear();
        TPageShaping s;
        TakeAddressCredentials(s, given);
        // The user name stays as taken from the address; only the password is replaced by the
        // row's, so it must be set after the credentials were taken.
        s.AuthPassword = row.password;
        const QString address = AddressWithoutCredentials(given);
        TAuthAnswers answers;
        int challenges = 0;
        RunGate(page, s, address, answers, challenges);
        ASSERT_TRUE(page.Result("Fetch.enable", FetchEnableParamsJson(s, address)).IsValid());
        ASSERT_TRUE(page.Navigate(address));
        PumpFor(300);
        EXPECT_EQ(page.Eval("document.body.innerText"), row.body);
        EXPECT_EQ(challenges, row.challenges) << "a refused login is not given again";
        // The page must not be able to read the login from its own location, so it is loaded from
        // the address without it.
        EXPECT_EQ(page.Eval("location.href"), address.toStdString());
        bool sawOther = false;
        for (const HttpRequest& r : server.Requests) {
            if (r.Host.startsWith("localhost:")) {
                sawOther = true;
                EXPECT_EQ(r.Headers.count("authorization"), 0u) << "another host's challenge";
            }
        }
        // Only the accepted page has the localhost image in it. This makes sure the check in the
        // loop really had a request to look at in the second row and none in the first.
        EXPECT_EQ(sawOther, std::string(row.body) == "page");
        // Pausing is turned off before the handler is cleared, so that no request is left waiting.
        // The handler must then go, as it refers to variables that end with this row.
        page.Result("Fetch.disable");
        page.OnEvent = nullptr;
    }
}

// The same page is loaded in a dark and then a light scheme and judged by its background. After
// that a stylesheet is applied to the loaded page, whose policy forbids everything except inline
// styles.
TEST_F(PageShaping, TheColourSchemeAndTheUsersStylesheetUnderAPolicy)
{
    HandlerHttpServer server([](const HttpRequest&) {
        HttpResponse r = Html("<!DOCTYPE html><style>body{background:#fff}"
                              "@media (prefers-color-scheme: dark){body{background:#000}}</style>"
                              "<p id=p>text</p>");
        // Inline styles of the page itself are allowed; nothing else.
        r.Headers << "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'";
        return r;
    });
    RawPage page;
    ASSERT_TRUE(OpenPage(page));
    for (const TColorScheme scheme : { TColorScheme::Dark, TColorScheme::Light }) {
        TPageShaping s;
        s.ColorScheme = scheme;
        ASSERT_TRUE(
            page.Result("Emulation.setEmulatedMedia", EmulatedMediaParamsJson(s)).IsValid());
        ASSERT_TRUE(page.Navigate(server.Url("/")));
        // The point lies well below the single line of text. The body's background covers the
        // whole viewport there, because a root element without a background takes over the body's.
        EXPECT_EQ(
            Hex(Shot(page).pixel(200, 250)), scheme == TColorScheme::Dark ? "#000000" : "#ffffff");
    }
    TPageShaping s;
    s.StyleText = "#p { color: rgb(1, 2, 3) !important; }";
    const Answer a = Evaluate(page, ApplyShapingScript(s));
    ASSERT_TRUE(ReadShapingApplied(a.Success, a.Result).Ran);
    EXPECT_EQ(page.Eval("getComputedStyle(document.getElementById('p')).color"), "rgb(1, 2, 3)")
        << "an adopted sheet is not held back by the page's style-src";
}

// The script's outcome is read from a single evaluation, and the title shows how far it got. The
// page isn't loaded again between rows, so a title stays until a later row changes it.
TEST_F(PageShaping, TheUsersScriptRunsToItsEndOrSaysWhereItThrew)
{
    TinyHttpServer server;
    RawPage page;
    ASSERT_TRUE(OpenPage(page));
    ASSERT_TRUE(page.Navigate(server.Url("/")));
    struct Row {
        const char* text;
        const char* reason; // empty: it ran
        const char* title; // document.title after it
    } rows[] = {
        { "document.title = 'sync';", "", "sync" },
        { "const later = 'done';\n"
          "new Promise((r) => setTimeout(() => { document.title = later; r(); }, 200));",
            "", "done" },
        { "document.title = 'one';\n\nnull.boom;\n",
            "--script s.js: TypeError: Cannot read properties of null (reading 'boom') (line 3)",
            "one" },
        { "(async () => { await 0; throw new Error('late'); })()",
            "--script s.js: Error: late (line 1)", "one" },
        { "document.title = 'never';\nlet = ;",
            "--script s.js: SyntaxError: Unexpected token ';' (line 2)", "one" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // The answer has to wait for a promise the script ends in: the second row's title changes
        // only after 200 ms, yet it is read directly after this call.
        const TCefValue reply
            = page.Call("Runtime.evaluate", UserScriptParams(row.text, "s.js")->ToJson());
        QString reason;
        // The reader returns true exactly for the rows whose reason is empty.
        EXPECT_EQ(ReadUserScriptOutcome(reply.IsValid() && !reply.HasKey("error"),
                      reply.GetValue("result"), "s.js", reason),
            !*row.reason);
        EXPECT_EQ(reason.toStdString(), row.reason);
        EXPECT_EQ(page.Eval("document.title"), row.title);
    }
}

} // namespace

// Asks for the element at a point and expects a selector that matches it and nothing else. The
// path starts at the nearest id that is unique, or at html where there is none.
TEST_F(PageShaping, TheElementAtAPointIsNamedAlone)
{
    // The blocks are 50 pixels high and stack without margins: the section covers y 0 to 100,
    // 'a.b' 100 to 150, the two with the same id 150 to 250, and the tall one everything below. So
    // y 160 hits the body's third child and y 590 its fifth.
    const QByteArray body = "<!DOCTYPE html><style>body{margin:0}div,p{height:50px;margin:0}"
                            "</style><section id=top><div></div><div><p></p></div></section>"
                            "<div id='a.b'></div><div id=twice></div><div id=twice></div>"
                            "<div style='height:2000px'></div>";
    HandlerHttpServer server([&](const HttpRequest&) { return Html(body); });
    RawPage page;
    ASSERT_TRUE(OpenPage(page, 800, 600));
    ASSERT_TRUE(page.Navigate(server.Url("/")));
    const struct {
        double x, y;
        QString selector;
    } rows[] = {
        { 10, 10, "#top > div:nth-child(1)" },
        { 10, 60, "#top > div:nth-child(2) > p:nth-child(1)" },
        { 10, 110, "#a\\.b" },
        { 10, 160, "html > body:nth-child(2) > div:nth-child(3)" }, // an id used twice
        { 10, 590, "html > body:nth-child(2) > div:nth-child(5)" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.selector.toStdString());
        const Answer a = Evaluate(page, ElementAtPointScript(row.x, row.y));
        EXPECT_EQ(
            ReadElementAtPoint(a.Success, a.Result).toStdString(), row.selector.toStdString());
    }
    // The margin is larger than the 600 pixel viewport, so no block is left under the point. The
    // expected answer is then an empty selector.
    page.Eval(QStringLiteral("document.body.style.marginTop = '700px'"));
    const Answer a = Evaluate(page, ElementAtPointScript(10, 10));
    EXPECT_EQ(ReadElementAtPoint(a.Success, a.Result), QString()) << "the page itself";
}

// What a setup gives the page before a navigation can be taken off again
// the way the window does before a page with other options: the browser's
// own user agent back for an empty one, no emulated media for no features,
// no new-document script once removed, requests going unpaused once the
// Fetch domain is off.
TEST_F(PageShaping, WhatASetupGaveIsTakenOffAgain)
{
    HandlerHttpServer server([](const HttpRequest&) { return Html("<!DOCTYPE html><p>x</p>"); });
    RawPage page;
    ASSERT_TRUE(OpenPage(page));
    ASSERT_TRUE(page.Navigate(server.Url("/")));
    // Read before anything is overridden, as the value that must be back at the end.
    const std::string own = page.Eval("navigator.userAgent");
    TPageShaping dark;
    dark.ColorScheme = TColorScheme::Dark;
    dark.HideSelectors = QStringList { QStringLiteral("p") };
    ASSERT_TRUE(page.Result("Emulation.setUserAgentOverride",
                        UserAgentParams(QStringLiteral("agent/1"))->ToJson())
                    .IsValid());
    ASSERT_TRUE(page.Result("Emulation.setEmulatedMedia", EmulatedMediaParamsJson(dark)).IsValid());
    const TCefValue added = page.Result("Page.addScriptToEvaluateOnNewDocument",
        NewDocumentScriptParams(ShapingDocumentScript(dark))->ToJson());
    // No OnEvent handler is set in this test to let paused requests go, so the Fetch domain has to
    // be off again before the next navigation.
    ASSERT_TRUE(
        page.Result("Fetch.enable", FetchEnableParamsJson(dark, server.Url("/"))).IsValid());
    ASSERT_TRUE(page.Result("Fetch.disable").IsValid());
    ASSERT_TRUE(page.Navigate(server.Url("/")));
    EXPECT_EQ(page.Eval("navigator.userAgent"), "agent/1");
    EXPECT_EQ(page.Eval("matchMedia('(prefers-color-scheme: dark)').matches"), "true");
    // ApplyShapingScript isn't run here, so the paragraph is hidden by the new-document script
    // alone. This is what makes the check after its removal meaningful.
    EXPECT_EQ(page.Eval("getComputedStyle(document.querySelector('p')).visibility"), "hidden");

    ASSERT_TRUE(page.Result("Emulation.setUserAgentOverride", UserAgentParams(QString())->ToJson())
                    .IsValid());
    // A default TPageShaping asks for no media features, and sending it must clear the dark scheme
    // rather than leave it standing.
    ASSERT_TRUE(page.Result("Emulation.setEmulatedMedia", EmulatedMediaParamsJson(TPageShaping()))
                    .IsValid());
    ICefDictionaryValue remove = TCefDictionaryValue::New();
    // The identifier from the reply that added the script is what names it for removal.
    remove->SetString("identifier", added.GetValue("identifier").GetString());
    ASSERT_TRUE(
        page.Result("Page.removeScriptToEvaluateOnNewDocument", remove->ToJson()).IsValid());
    // Taking the script off doesn't undo what it did to the current document, so the page is
    // loaded afresh before the three values are compared.
    ASSERT_TRUE(page.Navigate(server.Url("/")));
    EXPECT_EQ(page.Eval("navigator.userAgent"), own);
    EXPECT_EQ(page.Eval("matchMedia('(prefers-color-scheme: dark)').matches"), "false");
    EXPECT_EQ(page.Eval("getComputedStyle(document.querySelector('p')).visibility"), "visible");
}
