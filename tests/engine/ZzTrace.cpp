/*
 * Prints DevTools messages and a loaded page's state to stdout for reading by eye, asserting only
 * that engine and page start; skipped unless TRACE is set and not empty.
 */
#include "BrowserTestSupport.h"
#include "DevToolsConnection.h"
using namespace enginetest;
TEST_F(EngineFixture, ZzTrace)
{
    if (qEnvironmentVariableIsEmpty("TRACE")) GTEST_SKIP();
    TinyHttpServer server;
    ASSERT_TRUE(StartEngine(qEnvironmentVariable("TRACE") == "1"));
    // Listens before the page exists, so the messages of its creation and load are printed too.
    GlobalCEFApp->Connection()->AddListener([](const TDevToolsMessage& m) {
        std::printf("EV %s\n", m.Value.ToJson().substr(0, 300).c_str());
    });
    RecordedPage page;
    ASSERT_TRUE(page.Create(server.Url(QStringLiteral("/ok"))));
    PumpFor(1500);
    auto e = TCefDictionaryValue::New();
    e->SetString("expression", QStringLiteral("document.readyState + ' ' + document.title + ' ' + location.href"));
    auto* r = page.Call(5, QStringLiteral("Runtime.evaluate"), e, 3000);
    std::printf("EVAL %s\n", r ? r->Value.ToJson().c_str() : "timeout");
    // Comes last: a crashed page could not answer the evaluation above.
    if (qEnvironmentVariable("TRACE") == "2") {
        page.Chromium->ExecuteDevToolsMethod(200, QStringLiteral("Page.crash"), nullptr);
        PumpFor(1500);
    }
}
