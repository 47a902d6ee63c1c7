// The page's shaping in an automated run against the scripted browser: what
// is sent before the navigation and when the page loads, the request gate's
// answers, the steps after the load in their order and with their bounds,
// the element's clip and the settled animations before each shot, the load
// budget of --timeout and the PNG of --out -.
#include "CaptureRun.h"
#include "PageScripts.h"
#include "ShapingParams.h"
#include "ShapingScripts.h"

#include <QDir>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using ShapingRun = CaptureRun;

const QString kPage = QStringLiteral("http://127.0.0.1:8000/page.html");

// Which of the shaping's scripts a Runtime.evaluate runs.
QString Kind(const FakeChromium::DevToolsCall& call, const TPageShaping& s)
{
    const QString e = Expression(call);
    if (e == ApplyShapingScript(s))
        return QStringLiteral("styles");
    if (!s.ScriptText.isEmpty() && e.startsWith(s.ScriptText))
        return QStringLiteral("script");
    if (e == WaitForProbeScript(s))
        return QStringLiteral("wait-for");
    if (e == ElementBoxScript(s.ElementSelector))
        return QStringLiteral("element");
    if (e == SettleAnimationsScript())
        return QStringLiteral("settle");
    return QStringLiteral("page"); // the quiet probe, the preparation
}

// The calls of a run as a trace: the shaping's scripts by their kind, the
// measurements and the screenshots.
QStringList Trace(const FakeChromium& chromium, const TPageShaping& s)
{
    QStringList trace;
    for (const auto& call : chromium.devToolsCalls) {
        if (call.method == kEvaluate) {
            if (const QString kind = Kind(call, s); kind != QLatin1String("page"))
                trace << kind;
        } else if (call.method == kMetrics || call.method == kCapture) {
            trace << call.method;
        }
    }
    return trace;
}

TShotOptions LoginOptions()
{
    TShotOptions options;
    options.Url = QStringLiteral("http://ann:pw-s3cret@127.0.0.1:8000/page.html");
    options.AutoMode = true;
    options.WaitMs = 0;
    TPageShaping& s = options.Shaping;
    TShapingCookie cookie;
    cookie.Name = QStringLiteral("SID");
    cookie.Value = QStringLiteral("cookie-s3cret");
    s.Cookies = { cookie };
    s.UserAgent = QStringLiteral("agent-s3cret");
    s.ColorScheme = TColorScheme::Dark;
    s.HideSelectors = QStringList { QStringLiteral("#banner") };
    s.Headers = { THttpHeader { QStringLiteral("X-Token"), QStringLiteral("hdr-s3cret") } };
    return options;
}

// Before the navigation: cookies, user agent, colour scheme, the sheets of
// the new document and the gate, in that order; the address is loaded,
// without its login, only once the browser has taken them all; no secret
// is logged.
TEST_F(ShapingRun, ThePageIsSetUpBeforeItLoads)
{
    TShotOptions options = LoginOptions();
    options.OutPath = tempDir.filePath(QStringLiteral("out.png"));
    AutoRun(options);
    TPageShaping s = options.Shaping;
    TakeAddressCredentials(s, options.Url);
    EXPECT_TRUE(chromium->defaultUrl.isEmpty()) << "the page opens blank";
    const std::vector<std::pair<QString, std::string>> expected = {
        { "Network.setCookies", SetCookiesParamsJson(s.Cookies, options.Url) },
        { "Emulation.setUserAgentOverride", UserAgentParams(s.UserAgent)->ToJson() },
        { "Emulation.setEmulatedMedia", EmulatedMediaParamsJson(s) },
        { "Page.addScriptToEvaluateOnNewDocument",
            NewDocumentScriptParams(ShapingDocumentScript(s))->ToJson() },
        { "Fetch.enable", FetchEnableParamsJson(s, options.Url) },
    };
    ASSERT_EQ(chromium->devToolsCalls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(chromium->devToolsCalls[i].method, expected[i].first);
        EXPECT_EQ(chromium->devToolsCalls[i].params, expected[i].second) << i;
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(chromium->loadedUrls.isEmpty()) << "loaded before answer " << i;
        chromium->Result(chromium->devToolsCalls[i].id, true, R"({"identifier":"1"})");
    }
    EXPECT_EQ(chromium->loadedUrls, QStringList { kPage });

    pageUrl = kPage;
    evaluateReply = [&s](const FakeChromium::DevToolsCall& call) {
        return Kind(call, s) == QLatin1String("styles")
            ? Value(R"({"hidden":[1],"removed":[],"refused":[],"settled":0})")
            : std::string("{}");
    };
    Start();
    Run();
    EXPECT_EQ(exitCodes, std::vector<int> { 0 });
    EXPECT_TRUE(LogHas(QStringLiteral("PageShaping: stylesheets applied (hidden '#banner' 1, 0 "
                                      "animations settled)")));
    for (const QString& line : LogLines())
        EXPECT_FALSE(line.contains(QLatin1String("s3cret"))) << line.toStdString();
}

// A setup the browser refuses ends the run before anything loads.
TEST_F(ShapingRun, ARefusedSetupEndsTheRunUnloaded)
{
    AutoRun(LoginOptions());
    chromium->Result(chromium->devToolsCalls[0].id, false, R"({"code":-32602})");
    EXPECT_EQ(exitCodes, std::vector<int> { 4 });
    EXPECT_EQ(standardError, QStringList { "lumacap: --cookies: the browser refused it" });
    for (const auto& call : chromium->devToolsCalls)
        chromium->Result(call.id, true, "{}");
    EXPECT_TRUE(chromium->loadedUrls.isEmpty());
}

// The gate lets every paused request go, with the headers for the
// address's host only, and gives the login once per request.
TEST_F(ShapingRun, TheGateAnswersPausedRequestsAndChallenges)
{
    const TShotOptions options = LoginOptions();
    AutoRun(options);
    TPageShaping s = options.Shaping;
    TakeAddressCredentials(s, options.Url);
    const std::string own = R"({"requestId":"7","request":{"url":"http://127.0.0.1:8000/a.css",)"
                            R"("headers":{"Accept":"*/*"}}})";
    const std::string other = R"({"requestId":"8","request":{"url":"http://cdn.test/a.js",)"
                              R"("headers":{"Accept":"*/*"}}})";
    const std::string challenge = R"({"requestId":"9","authChallenge":{"source":"Server",)"
                                  R"("origin":"http://127.0.0.1:8000","scheme":"basic"}})";
    struct Row {
        const char* method;
        std::string params;
        const char* answer;
        std::string expected;
    } rows[] = {
        { "Fetch.requestPaused", own, "Fetch.continueRequest",
            ContinueRequestParamsJson(TCefValue::Parse(own), s, options.Url) },
        { "Fetch.requestPaused", other, "Fetch.continueRequest", R"({"requestId":"8"})" },
        { "Fetch.authRequired", challenge, "Fetch.continueWithAuth",
            R"({"requestId":"9","authChallengeResponse":{"response":"ProvideCredentials",)"
            R"("username":"ann","password":"pw-s3cret"}})" },
        { "Fetch.authRequired", challenge, "Fetch.continueWithAuth",
            R"({"requestId":"9","authChallengeResponse":{"response":"CancelAuth"}})" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.params);
        chromium->FetchEvent(QLatin1String(row.method), row.params);
        EXPECT_EQ(LastCall().method, QLatin1String(row.answer));
        EXPECT_EQ(LastCall().params, row.expected);
    }
    EXPECT_NE(ContinueRequestParamsJson(TCefValue::Parse(own), s, options.Url).find("hdr-s3cret"),
        std::string::npos);
}

TShotOptions StepsOptions()
{
    TShotOptions options;
    options.Url = kPage;
    options.AutoMode = true;
    options.WaitMs = 0;
    TPageShaping& s = options.Shaping;
    s.HideSelectors = QStringList { QStringLiteral("#banner") };
    s.ScriptName = QStringLiteral("s.js");
    s.ScriptText = QStringLiteral("document.title = 'x';");
    s.WaitForSelector = QStringLiteral(".chart");
    s.ElementSelector = QStringLiteral("#report");
    s.NoAnimations = true;
    return options;
}

// After the load: the stylesheets, the script, the wait-for polled until
// ready and the element found, then the usual waits; the element is
// measured again in the capture's layout and taken in slabs from its box,
// each shot after the animations are settled.
TEST_F(ShapingRun, AfterTheLoadTheStepsComeInOrderAndTheElementIsTheImage)
{
    TShotOptions options = StepsOptions();
    options.OutPath = tempDir.filePath(QStringLiteral("out.png"));
    AutoRun(options);
    const TPageShaping s = options.Shaping;
    Run(); // the new-document sheets
    int probes = 0;
    evaluateReply = [&](const FakeChromium::DevToolsCall& call) -> std::string {
        const QString kind = Kind(call, s);
        if (kind == QLatin1String("styles"))
            return Value(R"({"hidden":[1],"removed":[],"refused":[],"settled":2})");
        if (kind == QLatin1String("script"))
            return R"({"result":{"type":"undefined"}})";
        if (kind == QLatin1String("wait-for"))
            return Value(++probes < 3 ? R"({"ready":false,"matches":0})" : R"({"ready":true})");
        if (kind == QLatin1String("element"))
            return Value(R"({"found":true,"x":100,"y":200,"width":2000,"height":14000})");
        if (kind == QLatin1String("settle"))
            return Value(R"({"settled":0})");
        return "{}";
    };
    // 2000 px wide: a slab of the 10,000,000 px budget is 5000 rows.
    pageWidth = 2200;
    pageHeight = 15000;
    Start();
    Run();
    ASSERT_EQ(exitCodes, std::vector<int> { 0 }) << standardError.join('\n').toStdString();
    EXPECT_EQ(Trace(*chromium, s),
        QStringList({ "styles", "script", "wait-for", "wait-for", "wait-for", "element", kMetrics,
            kMetrics, "element", "settle", kCapture, "settle", kCapture, "settle", kCapture }));
    std::vector<std::string> clips;
    for (const auto& call : chromium->CallsOf(kCapture))
        clips.push_back(call.params);
    const auto clip = [](int y) {
        return R"({"format":"png","fromSurface":true,"captureBeyondViewport":true,)"
               R"("optimizeForSpeed":true,"clip":{"x":100,"y":)"
            + std::to_string(y) + R"(,"width":2000,"height":5000,"scale":1.0}})";
    };
    EXPECT_EQ(clips, (std::vector<std::string> { clip(200), clip(5200), clip(10200) }));
    EXPECT_EQ(QImageReader(options.OutPath).size(), QSize(2000, 14000));
    EXPECT_TRUE(standardOutput.startsWith(QLatin1String("OK "))) << "no width NOTE for an element";
    EXPECT_TRUE(LogHas(QStringLiteral("ElementBox: '#report' at 100,200, 2000 x 14000 px")));
}

// Each step that cannot be done ends the run with its reason, exit code 4
// and no image.
TEST_F(ShapingRun, AStepThatFailsEndsTheRunWithItsReason)
{
    struct Row {
        const char* name;
        std::function<std::string(const QString& kind, int n)>
            answer; // n: calls of this kind so far
        QString line;
    } rows[] = {
        { "a refused selector",
            [](const QString& kind, int) {
                return kind == QLatin1String("styles")
                    ? Value(R"({"hidden":[0],"removed":[],"refused":["#banner"],"settled":0})")
                    : std::string();
            },
            "--hide '#banner': the page does not accept this selector" },
        { "the script throws",
            [](const QString& kind, int) {
                return kind == QLatin1String("script") ? std::string(
                           R"({"result":{},"exceptionDetails":{"text":"Uncaught",)"
                           R"("exception":{"description":"Error: no form\n    at s.js:1"}}})")
                                                       : std::string();
            },
            "--script s.js: Error: no form" },
        { "the script runs past the bound",
            [](const QString& kind, int) {
                return kind == QLatin1String("script") ? std::string("hold") : std::string();
            },
            "--script s.js: still running after 1 s" },
        { "nothing visible within the bound",
            [](const QString& kind, int) {
                return kind == QLatin1String("wait-for") ? Value(R"({"ready":false,"matches":2})")
                                                         : std::string();
            },
            "--wait-for '.chart': no visible element within 1 s (2 matched, none visible)" },
        { "a wait-for selector the page refuses",
            [](const QString& kind, int) {
                return kind == QLatin1String("wait-for")
                    ? Value(R"({"error":"':x' is not valid","fatal":true})")
                    : std::string();
            },
            "--wait-for '.chart': the page does not accept this selector (':x' is not valid)" },
        { "no element within the bound",
            [](const QString& kind, int) {
                return kind == QLatin1String("element") ? Value(R"({"found":false,"matches":0})")
                                                        : std::string();
            },
            "--selector '#report': no element matches within 1 s" },
        { "the element gone by the capture",
            [](const QString& kind, int n) {
                return kind != QLatin1String("element") ? std::string()
                    : n == 0 ? Value(R"({"found":true,"x":0,"y":0,"width":10,"height":10})")
                             : Value(R"({"found":false,"matches":1})");
            },
            "--selector '#report': 1 element match, none has a box (display: none or no size)" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TShotOptions options = StepsOptions();
        options.Shaping.TimeoutSeconds = 1;
        options.OutPath = tempDir.filePath(QStringLiteral("failed.png"));
        evaluateReply = nullptr; // the last row's refers to what has gone
        AutoRun(options);
        standardError.clear();
        Run();
        const TPageShaping s = options.Shaping;
        std::map<QString, int> seen;
        evaluateReply = [&](const FakeChromium::DevToolsCall& call) -> std::string {
            const QString kind = Kind(call, s);
            const std::string json = row.answer(kind, seen[kind]++);
            if (json == "hold")
                return std::string();
            if (!json.empty())
                return json;
            if (kind == QLatin1String("styles"))
                return Value(R"({"hidden":[1],"removed":[],"refused":[],"settled":0})");
            if (kind == QLatin1String("wait-for"))
                return Value(R"({"ready":true})");
            if (kind == QLatin1String("element"))
                return Value(R"({"found":true,"x":0,"y":0,"width":10,"height":10})");
            return "{}";
        };
        Start();
        Run();
        EXPECT_EQ(exitCodes, std::vector<int> { 4 });
        EXPECT_EQ(standardError, QStringList { "lumacap: " + row.line });
        EXPECT_TRUE(chromium->CallsOf(kCapture).empty());
        EXPECT_FALSE(QFile::exists(options.OutPath));
    }
}

// --timeout is the load's budget: four ticks of 250 ms a second.
TEST_F(ShapingRun, TheTimeoutIsTheLoadBudget)
{
    TShotOptions options = AutoOptions();
    options.Shaping.TimeoutSeconds = 5;
    AutoRun(options);
    Tick("tmrRetry", 19);
    EXPECT_TRUE(exitCodes.empty());
    Tick("tmrRetry");
    EXPECT_EQ(exitCodes, std::vector<int> { 3 });
    EXPECT_EQ(
        standardError, QStringList { "lumacap: the page did not load within 5 s: " + options.Url });
}

// --out -: the PNG goes to standard output and nowhere else; its NOTE and
// OK lines to standard error.
TEST_F(ShapingRun, OutDashHandsThePngToStandardOutput)
{
    TShotOptions options = AutoOptions();
    options.OutPath = QStringLiteral("-");
    options.Shaping.OutToStdout = true;
    options.WaitMs = 0;
    AutoRun(options);
    pageWidth = 1600;
    Start();
    Run();
    ASSERT_EQ(exitCodes, std::vector<int> { 0 });
    EXPECT_TRUE(standardOutput.isEmpty());
    EXPECT_EQ(Pixels(standardOutputBytes).size(), QSize(1600, 3000));
    ASSERT_EQ(standardError.size(), 2);
    EXPECT_TRUE(standardError[0].startsWith(QLatin1String("NOTE: requested viewport width 1440")));
    EXPECT_FALSE(standardError[0].endsWith(QLatin1Char('\n')));
    EXPECT_EQ(standardError[1], QStringLiteral("OK -"));
    EXPECT_TRUE(QDir(AppFolder() + QStringLiteral("shots")).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(QFile::exists(QStringLiteral("-")));
}

} // namespace
