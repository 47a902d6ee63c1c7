// The capture's page scripts in the real browser: what the preparation
// changes for the capture, and that the page is as the user left it after
// the undo, still scrolling inside its own element.
#include "BrowserTestSupport.h"
#include "DevToolsParams.h"
#include "PageScripts.h"

using namespace enginetest;

namespace {

class PageScripts : public EngineFixture { };

const char kShell[] = "<!DOCTYPE html><html style='background:#fff'><head><style>"
                      "html,body{margin:0;height:100%;overflow:hidden}"
                      "#feed{height:100%;overflow-y:auto}"
                      "section{content-visibility:auto;contain-intrinsic-size:auto 1000px}"
                      "</style></head><body><div id=feed>"
                      "<section><div style='height:4000px'></div></section>"
                      "<section><div style='height:4000px'></div></section>"
                      "</div></body></html>";

// The page's own state, as one text. The browser may leave an empty style
// attribute where one was removed; that draws as none.
const char kState[] = "(() => { const f = document.getElementById('feed');"
                      " return [f.clientHeight, f.scrollHeight, f.scrollTop,"
                      " getComputedStyle(f).overflowY, document.documentElement.scrollHeight,"
                      " document.documentElement.getAttribute('style') || '-',"
                      " f.getAttribute('style') || '-', document.body.getAttribute('style') || '-',"
                      " document.querySelector('section').getAttribute('style') || '-',"
                      " getComputedStyle(document.querySelector('section')).contentVisibility"
                      "].join(' '); })()";

TEST_F(PageScripts, ThePreparedPageIsPutBackAsTheUserLeftIt)
{
    TinyHttpServer server;
    server.Bodies[QStringLiteral("/shell")] = kShell;
    ASSERT_TRUE(StartEngine());
    RecordedPage page;
    ASSERT_TRUE(page.Create(server.Url(QStringLiteral("/shell"))));
    ASSERT_TRUE(PumpUntil([&] { return !page.MainLoadEnds().empty(); }));
    const auto viewport = DeviceMetricsParams(1440, 900);
    ASSERT_NE(
        page.Call(10, QStringLiteral("Emulation.setDeviceMetricsOverride"), viewport), nullptr);

    int id = 20;
    const auto run = [&](const QString& script) -> std::string {
        const auto* r
            = page.Call(id += 10, QStringLiteral("Runtime.evaluate"), EvaluateParams(script));
        if (!r || !r->Success)
            return "<no answer>";
        const TCefValue value = r->Value.GetValue("result").GetValue("value");
        return value.GetType() == TCefValue::Kind::String ? value.GetString().toStdString()
                                                          : value.ToJson();
    };
    // The override's answer can come before the page is laid out at its new
    // size, and a scroll set before that is clamped to the old one.
    const std::string expected = "900 8000 1234 auto 900 background:#fff - - - auto";
    std::string before;
    PumpUntil([&] {
        run(QStringLiteral("document.getElementById('feed').scrollTop = 1234"));
        before = run(QString::fromLatin1(kState));
        return before == expected;
    });
    EXPECT_EQ(before, expected);

    const auto* prepared = page.Call(
        id += 10, QStringLiteral("Runtime.evaluate"), EvaluateParams(PreparePageScript()));
    ASSERT_NE(prepared, nullptr);
    const TPagePrepared p = ReadPagePrepared(prepared->Success, prepared->Value);
    EXPECT_EQ(p.ContentVisibility, 2);
    EXPECT_EQ(p.Scroller, QStringLiteral("div#feed"));
    EXPECT_EQ(p.ScrollerFrom, 900);
    EXPECT_EQ(p.ScrollerTo, 8000);
    EXPECT_EQ(run(QStringLiteral("document.documentElement.scrollHeight")), "8000")
        << "the document itself is as tall as the content now";

    EXPECT_EQ(run(RestorePageScript()), R"({"restored":true})");
    EXPECT_EQ(run(QString::fromLatin1(kState)), before);
    EXPECT_EQ(run(RestorePageScript()), R"({"restored":false})") << "nothing is left to put back";
}

} // namespace
