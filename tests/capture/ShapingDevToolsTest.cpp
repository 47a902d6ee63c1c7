// The DevTools side of page shaping: the parameters as the JSON text that
// goes down the pipe, the request gate's decisions (headers and the login
// for the address's host only, each login given once), the page scripts'
// quoting of the user's texts, and the readers fed what a page may answer.
#include "ShapingParams.h"
#include "ShapingScripts.h"

#include <gtest/gtest.h>

namespace {

// Wraps a value in the reply DevTools gives to an evaluated script, where the readers look under
// result.value. The text is pasted in as it is, so it must be valid JSON. The type says "object"
// even around 7 or true, which lets the tests check that a reader looks at the value itself.
std::string Value(const std::string& json)
{
    return R"({"result":{"type":"object","value":)" + json + "}}";
}

// Covers the three ways a cookie finds its host: from the address, from a domain with its
// subdomains, and from one exact host. The expected text is compared whole, so the order of the
// fields counts as well.
TEST(ShapingParams, CookiesForTheirOwnHostsOrTheAddress)
{
    TShapingCookie fromFlag; // --cookie: the address's host
    fromFlag.Name = "SID";
    // The quote has to arrive escaped, or it would end the JSON string early.
    fromFlag.Value = "v\"1";
    TShapingCookie domain;
    domain.Name = "d";
    domain.Value = "2";
    domain.Domain = "example.com";
    // With subdomains included the cookie goes out with a domain that has a leading dot and with
    // no url. The host cookie below, without this flag, gets a url made from its domain and path
    // instead.
    domain.IncludeSubdomains = true;
    domain.Secure = true;
    domain.HttpOnly = true;
    // A set expiry is written as a floating point number, 1893456000.0. The two cookies without
    // one leave the field out.
    domain.Expires = 1893456000;
    TShapingCookie host;
    host.Name = "h";
    host.Domain = "www.example.com";
    host.Path = "/app";
    const QList<TShapingCookie> cookies = { fromFlag, domain, host };
    // The address is reduced to its scheme, host and port: the login, the path and the query do
    // not reach the cookie's url.
    EXPECT_EQ(SetCookiesParamsJson(cookies, "https://ann:pw@shop.example.com:8443/cart?x=1"),
        R"({"cookies":[)"
        R"({"name":"SID","value":"v\"1","url":"https://shop.example.com:8443/","path":"/",)"
        R"("secure":false,"httpOnly":false},)"
        R"({"name":"d","value":"2","domain":".example.com","path":"/","secure":true,)"
        R"("httpOnly":true,"expires":1893456000.0},)"
        R"({"name":"h","value":"","url":"http://www.example.com/app","path":"/app",)"
        R"("secure":false,"httpOnly":false}]})");
    // A file has no host to give the address's own cookies to.
    EXPECT_EQ(SetCookiesParamsJson(cookies, "file:///tmp/a.html"),
        R"({"cookies":[{"name":"d","value":"2","domain":".example.com","path":"/","secure":true,)"
        R"("httpOnly":true,"expires":1893456000.0},)"
        R"({"name":"h","value":"","url":"http://www.example.com/app","path":"/app",)"
        R"("secure":false,"httpOnly":false}]})");
    // No cookies still gives a complete object with an empty list.
    EXPECT_EQ(SetCookiesParamsJson({}, "https://a.b/"), R"({"cookies":[]})");
}

TEST(ShapingParams, MediaUserAgentAndScripts)
{
    TPageShaping s;
    // Default shaping asks for no emulation, yet the parameters stay well formed with an empty
    // feature list.
    EXPECT_FALSE(NeedsEmulatedMedia(s));
    EXPECT_EQ(EmulatedMediaParamsJson(s), R"({"features":[]})");
    s.ColorScheme = TColorScheme::Dark;
    EXPECT_TRUE(NeedsEmulatedMedia(s));
    EXPECT_EQ(EmulatedMediaParamsJson(s),
        R"({"features":[{"name":"prefers-color-scheme","value":"dark"}]})");
    // The scheme is replaced, not added to, and switching animations off appends the reduced
    // motion feature after it.
    s.ColorScheme = TColorScheme::Light;
    s.NoAnimations = true;
    EXPECT_EQ(EmulatedMediaParamsJson(s),
        R"({"features":[{"name":"prefers-color-scheme","value":"light"},)"
        R"({"name":"prefers-reduced-motion","value":"reduce"}]})");

    EXPECT_EQ(UserAgentParams("UA \"1\"")->ToJson(), R"({"userAgent":"UA \"1\""})");
    // The raw string needs the J delimiter because the script's closing bracket is followed by a
    // quote, which would end a plain one.
    EXPECT_EQ(NewDocumentScriptParams("x()")->ToJson(), R"J({"source":"x()"})J");
    // The sourceURL comment names the script in the browser's error reports. It starts on a line
    // of its own, so it stays apart from the script's last line. The blank and the line break in
    // the name each become an underscore.
    EXPECT_EQ(UserScriptParams("a();\nb()", "my login\n.js")->ToJson(),
        R"({"expression":"a();\nb()\n//# sourceURL=my_login_.js","awaitPromise":true,)"
        R"("userGesture":true})")
        << "a line break in the file's name cannot end the comment";
    // Without a file name the comment falls back to "script".
    EXPECT_EQ(UserScriptParams("a()", "")->ToJson(),
        R"({"expression":"a()\n//# sourceURL=script","awaitPromise":true,"userGesture":true})");
}

TEST(ShapingParams, WhatTheUserScriptThrew)
{
    struct Row {
        const char* name;
        bool success;
        std::string json;
        const char* reason; // empty: it ran
    } rows[] = {
        { "ran", true, R"({"result":{"type":"undefined"}})", "" },
        { "an error", true,
            R"({"result":{"type":"object"},"exceptionDetails":{"exceptionId":1,"text":"Uncaught",)"
            R"("lineNumber":2,"columnNumber":6,"scriptId":"7","exception":{"type":"object",)"
            R"("subtype":"error","className":"Error","description":"Error: no form\n    at a.js:3:7"}}})",
            "--script a.js: Error: no form (line 3)" },
        { "a thrown string", true,
            R"({"result":{"type":"string","value":"x"},"exceptionDetails":{"text":"Uncaught",)"
            R"("lineNumber":0,"scriptId":"7","exception":{"type":"string","value":"nope"}}})",
            "--script a.js: nope (line 1)" },
        { "a thrown object", true,
            R"({"result":{},"exceptionDetails":{"text":"Uncaught","exception":{"type":"object",)"
            R"("value":{"code":3}}}})",
            "--script a.js: {\"code\":3}" },
        { "a rejected promise, as the browser tells it", true,
            R"({"result":{},"exceptionDetails":{"text":"Uncaught (in promise) Error: late",)"
            R"("lineNumber":2,"scriptId":"4","stackTrace":{"callFrames":[{"scriptId":"9",)"
            R"("lineNumber":7},{"scriptId":"4","lineNumber":1}]},"exception":{"type":"object",)"
            R"("description":"Error: late\n    at s.js:2:31"}}})",
            "--script a.js: Error: late (line 2)" },
        { "a rejected promise", true,
            R"J({"result":{},"exceptionDetails":{"text":"Uncaught (in promise)","lineNumber":0,)J"
            R"("exception":{"type":"object","subtype":"error","description":"TypeError: late"}}})",
            "--script a.js: TypeError: late" },
        { "only a text", true, R"({"exceptionDetails":{"text":"Uncaught"}})",
            "--script a.js: Uncaught" },
        { "nothing at all", true, R"({"exceptionDetails":{}})", "--script a.js: an exception" },
        { "the call failed", false, "{}",
            "--script a.js: the page did not run it (it may have navigated away)" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Starts with old text to show that a script that ran clears the reason.
        QString reason = "stale";
        // An empty expected reason means success, so the expected result is derived from it and
        // the two cannot disagree in the table.
        EXPECT_EQ(ReadUserScriptOutcome(row.success, TCefValue::Parse(row.json), "a.js", reason),
            !*row.reason);
        EXPECT_EQ(reason.toStdString(), row.reason);
    }
    const std::string longText = Value("1").substr(0, 0)
        + R"({"exceptionDetails":{"exception":{"description":")" + std::string(400, 'x')
        + R"("}}})";
    // The 400 characters are cut to 300 and three dots are added, 303 in all.
    EXPECT_EQ(ReadExceptionText(TCefValue::Parse(longText)).size(), 303);
}

// Text from a page ends up in messages, so control and invisible formatting characters become
// blanks, runs of blanks shrink to one and the ends are trimmed. What follows an escape character,
// such as [2J, stays as ordinary text.
TEST(ShapingParams, APagesTextIsOneHarmlessLine)
{
    // In the row of 299 letters and an emoji, the emoji takes two UTF-16 units, numbers 300 and
    // 301. A cut at 300 would leave half of it, so the pair goes as a whole and 299 letters remain
    // before the dots.
    const std::pair<QString, QString> rows[] = {
        { "Error: \x1b[2J\x1b]0;owned\x07gone", "Error: [2J ]0;owned gone" },
        { "a\r\nNOTE: forged\tline", "a NOTE: forged line" },
        { QString::fromUtf16(u"left\u202eright\u2028next\u200b"), "left right next" },
        { QString(299, 'x') + QString::fromUtf16(u"\U0001F600"), QString(299, 'x') + "..." },
        { "  ", "" },
    };
    for (const auto& [text, line] : rows)
        EXPECT_EQ(PageTextLine(text).toStdString(), line.toStdString());
    // The escape is spelled out inside a raw string, so it is the JSON parser that turns it into
    // the control character.
    const std::string thrown
        = R"({"exceptionDetails":{"exception":{"type":"string","value":"a\u001b[31mred"}}})";
    // The readers have to apply the same cleaning themselves, for thrown values and for probe
    // errors alike.
    EXPECT_EQ(ReadExceptionText(TCefValue::Parse(thrown)), "a [31mred");
    EXPECT_EQ(ReadWaitProbe(true, TCefValue::Parse(Value(R"({"error":"x\u001b[1my\nz"})"))).Error,
        "x [1my z");
}

TEST(RequestGate, OnlyTheAddressHostGetsTheHeadersAndTheLogin)
{
    TPageShaping s;
    // With neither headers nor a login there is nothing to add, so requests need not be paused.
    EXPECT_FALSE(NeedsRequestGate(s));
    s.Headers = { { "X-Token", "t" } };
    EXPECT_TRUE(NeedsRequestGate(s));
    // Each scheme takes two patterns, one without a port and one for any port; the address's own
    // 8080 is not singled out. An http address covers https as well, an https address covers https
    // alone.
    EXPECT_EQ(FetchEnableParamsJson(s, "http://127.0.0.1:8080/a"),
        R"({"patterns":[{"urlPattern":"http://127.0.0.1/*"},{"urlPattern":"http://127.0.0.1:*"},)"
        R"({"urlPattern":"https://127.0.0.1/*"},{"urlPattern":"https://127.0.0.1:*"}]})");
    s.AuthUser = "ann";
    // The host is lowercased and the login inside the address is left out of the patterns. Asking
    // for authentication events depends on a user name being set.
    EXPECT_EQ(FetchEnableParamsJson(s, "https://u:p@Example.COM/"),
        R"({"patterns":[{"urlPattern":"https://example.com/*"},{"urlPattern":"https://example.com:*"}],)"
        R"("handleAuthRequests":true})")
        << "an https address's secrets never go over http";
    // A file address has no host, so no pattern is made, although headers and a login are set.
    EXPECT_EQ(FetchEnableParamsJson(s, "file:///a.html"), R"({"patterns":[]})");

    const char* address = "https://example.com/start";
    const std::pair<const char*, bool> urls[] = {
        { "https://example.com/", true },
        { "https://EXAMPLE.com:8443/api", true },
        { "http://example.com/", false },
        { "https://www.example.com/", false },
        { "https://example.com.evil.net/", false },
        { "https://evil.net/?u=https://example.com/", false },
        { "https://example.com@evil.net/", false },
        { "https://evil.net/#https://example.com", false },
        { "wss://example.com/", false },
        { "", false },
    };
    for (const auto& [url, own] : urls)
        EXPECT_EQ(IsAddressOwnRequest(url, address), own) << url;
    EXPECT_TRUE(IsAddressOwnRequest("https://example.com/", "http://example.com/"))
        << "an http address's host keeps them after its upgrade";
}

TEST(RequestGate, HeadersPutOverTheRequestsOwn)
{
    TPageShaping s;
    // Header names ignore case, so "user-agent" has to replace the browser's "User-Agent" and not
    // travel beside it.
    s.Headers = { { "X-Token", "t\"1" }, { "user-agent", "mine" } };
    // Builds the event of a paused request. Its own Accept and Cookie headers are there to show
    // what survives the merge.
    const auto paused = [](const char* url) {
        return TCefValue::Parse(
            std::string(R"({"requestId":"interception-job-4.0","request":{"url":")") + url
            + R"(","method":"GET","headers":{"Accept":"*/*","User-Agent":"Chrome","Cookie":"a=1"}}})");
    };
    // A header list in the answer replaces the request's whole set, so the untouched Accept and
    // Cookie have to be repeated in it. Leaving them out would strip them from the request.
    EXPECT_EQ(
        ContinueRequestParamsJson(paused("http://127.0.0.1:9/x.png"), s, "http://127.0.0.1:9/"),
        R"({"headers":[{"name":"Accept","value":"*/*"},{"name":"Cookie","value":"a=1"},)"
        R"({"name":"X-Token","value":"t\"1"},{"name":"user-agent","value":"mine"}],)"
        R"("requestId":"interception-job-4.0"})");
    EXPECT_EQ(
        ContinueRequestParamsJson(paused("http://localhost:9/x.png"), s, "http://127.0.0.1:9/"),
        R"({"requestId":"interception-job-4.0"})")
        << "another host's request goes on untouched";
    // A login by itself adds no headers here: it is handed over in answer to a challenge, so the
    // request goes on as it was even at the address's own host.
    TPageShaping loginOnly;
    loginOnly.AuthUser = "ann";
    EXPECT_EQ(
        ContinueRequestParamsJson(paused("http://127.0.0.1:9/"), loginOnly, "http://127.0.0.1:9/"),
        R"({"requestId":"interception-job-4.0"})");
}

// A server that refuses a login asks again for the same request. Giving the same login again would
// repeat that without end, so the second challenge is cancelled and the page shows its 401 answer.
TEST(RequestGate, TheLoginOncePerRequestToItsHostAlone)
{
    TPageShaping s;
    s.AuthUser = "ann";
    s.AuthPassword = "p\"w";
    // The request's url is a dummy, so the decision has to come from the origin in the challenge.
    const auto event = [](const char* id, const char* source, const char* origin) {
        return TCefValue::Parse(std::string(R"({"requestId":")") + id
            + R"(","request":{"url":"x"},"authChallenge":{"source":")" + source + R"(","origin":")"
            + origin + R"(","scheme":"basic","realm":"r"}})");
    };
    const std::string give
        = R"({"response":"ProvideCredentials","username":"ann","password":"p\"w"})";
    const std::string cancel = R"({"response":"CancelAuth"})";
    // The origin follows the rule for headers: another port is accepted, while plain http, a
    // subdomain and a foreign host are cancelled. A proxy's challenge is left to the browser's
    // default handling and never gets the page's login.
    struct Row {
        const char* id;
        const char* source;
        const char* origin;
        std::string response;
    } rows[] = {
        { "job-1", "Server", "https://example.com", give },
        { "job-1", "Server", "https://example.com", cancel }, // refused once: the 401 page
        { "job-2", "Server", "https://example.com:8443", give },
        { "job-3", "Server", "http://example.com", cancel },
        { "job-4", "Server", "https://evil.net", cancel },
        { "job-5", "Proxy", "http://proxy:3128", R"({"response":"Default"})" },
        { "job-6", "Server", "https://sub.example.com", cancel },
    };
    // One object serves all the rows, because it remembers which requests were given the login.
    // The order matters: the second job-1 row is cancelled because of the first.
    TAuthAnswers answers;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.id) + " " + row.origin);
        EXPECT_EQ(answers.Answer(event(row.id, row.source, row.origin), s, "https://example.com/")
                      ->ToJson(),
            std::string(R"({"requestId":")") + row.id + R"(","authChallengeResponse":)"
                + row.response + "}");
    }
    // Reset forgets the requests already answered, so job-1 gets the login once more.
    answers.Reset();
    EXPECT_EQ(
        answers.Answer(event("job-1", "Server", "https://example.com"), s, "https://example.com/")
            ->GetJson("authChallengeResponse"),
        give);
    // The id is new and the origin fits, so the missing user name is the one cause left for the
    // cancel.
    EXPECT_EQ(answers
                  .Answer(event("job-7", "Server", "https://example.com"), TPageShaping(),
                      "https://example.com/")
                  ->GetJson("authChallengeResponse"),
        cancel)
        << "no login, nothing to give";
}

// JsString turns a text into a double-quoted JavaScript literal that can be pasted into a script.
// Quotes, backslashes and control characters are escaped, and so are the line separators U+2028
// and U+2029.
TEST(ShapingScripts, UserTextsAreStringLiterals)
{
    const std::pair<QString, QString> rows[] = {
        { "", "\"\"" },
        { "a'b\"c\\d", "\"a'b\\\"c\\\\d\"" },
        { "\n\r\t\x01\x7f", "\"\\n\\r\\t\\u0001\\u007f\"" },
        { QString::fromUtf16(u"\u2028\u2029"), "\"\\u2028\\u2029\"" },
        { QString::fromUtf16(u"caf\u00e9 \U0001F600"),
            QString::fromUtf16(u"\"caf\u00e9 \U0001F600\"") },
        { QString(QChar(0xd800)) + "x" + QChar(0xdc00), "\"\\ud800x\\udc00\"" },
        { "</script><!--", "\"</script><!--\"" },
    };
    for (const auto& [text, literal] : rows)
        EXPECT_EQ(JsString(text).toStdString(), literal.toStdString());

    TPageShaping s;
    // The selector carries quotes and brackets that would close the call if pasted in raw. The
    // probe must hold it whole, inside one string.
    s.WaitForSelector = "[title=\"x\"]')); alert(1); ((";
    EXPECT_TRUE(WaitForProbeScript(s).contains(
        R"(document.querySelectorAll("[title=\"x\"]')); alert(1); ((");)"));
    EXPECT_TRUE(ElementBoxScript("a\"b").contains(R"(document.querySelectorAll("a\"b"))"));
}

TEST(ShapingScripts, OneRulePerSelector)
{
    TPageShaping s;
    // Nothing to shape gives empty text for both, not an empty rule or an idle script.
    EXPECT_EQ(ShapingStyleSheet(s), "");
    EXPECT_EQ(ShapingDocumentScript(s), "");
    // One entry may itself be a list. The :is() in the second rule is needed because ".banner,
    // #chat *" would reach the descendants of #chat but not those of .banner. Descendants need a
    // rule of their own, since one that sets its own visibility would show inside a hidden parent.
    s.HideSelectors = { ".banner, #chat" };
    // CSS drops a whole rule when one selector in its list is invalid. With a rule for each entry,
    // the misspelt x:hoverr costs itself and "aside" still works.
    s.RemoveSelectors = { "x:hoverr", "aside" };
    EXPECT_EQ(ShapingStyleSheet(s),
        ".banner, #chat { visibility: hidden !important; }\n"
        ":is(.banner, #chat) * { visibility: hidden !important; }\n"
        "x:hoverr { display: none !important; }\n"
        "aside { display: none !important; }\n");
    s.NoAnimations = true;
    EXPECT_TRUE(ShapingStyleSheet(s).endsWith(
        "*, *::before, *::after { transition: none !important; animation-duration: 0s !important; "
        "animation-delay: 0s !important; animation-iteration-count: 1 !important; "
        "caret-color: transparent !important; scroll-behavior: auto !important; }\n"));
    // The user's own style goes in as a separate sheet, so a mistake in it cannot swallow the
    // shaping rules.
    s.StyleText = "body { color: red }";
    const QString document = ShapingDocumentScript(s);
    EXPECT_TRUE(document.contains("adopt('shaping', \".banner, #chat { visibility"));
    EXPECT_TRUE(document.contains("adopt('style', \"body { color: red }\");"));
    // The selectors are counted in the order they were given, so the answer's numbers can be
    // matched to them by position.
    EXPECT_TRUE(ApplyShapingScript(s).contains(
        R"(hidden: [".banner, #chat"].map(count), removed: ["x:hoverr","aside"].map(count))"));
}

TEST(ShapingScripts, AppliedAnswers)
{
    TPageShaping s;
    s.HideSelectors = { ".a" };
    s.RemoveSelectors = { "x:hoverr" };
    // The counts run parallel to the selectors: hidden [2] means that ".a" matched two elements,
    // removed [0] that "x:hoverr" matched none.
    const TShapingApplied a = ReadShapingApplied(true,
        TCefValue::Parse(
            Value(R"({"hidden":[2],"removed":[0],"refused":["x:hoverr"],"settled":3})")));
    EXPECT_TRUE(a.Ran);
    EXPECT_EQ(a.Hidden, QList<int>({ 2 }));
    EXPECT_EQ(a.Removed, QList<int>({ 0 }));
    EXPECT_EQ(a.Refused, QStringList({ "x:hoverr" }));
    EXPECT_EQ(a.AnimationsSettled, 3);
    // The reason names the option the refused selector came from, here --remove, so the user can
    // find it on the command line.
    EXPECT_EQ(RefusedSelectorReason(s, a).toStdString(),
        "--remove 'x:hoverr': the page does not accept this selector");
    EXPECT_EQ(RefusedSelectorReason(s, TShapingApplied()), "");
    // Four ways to get no usable answer: the call failed, the script threw, the value is not an
    // object, or there is no result at all. In each the reader reports that it did not run and
    // lists nothing as refused.
    for (const auto& [success, json] : { std::pair<bool, std::string> { false, Value("{}") },
             { true, R"({"exceptionDetails":{}})" }, { true, Value("7") }, { true, "{}" } }) {
        const TShapingApplied none = ReadShapingApplied(success, TCefValue::Parse(json));
        EXPECT_FALSE(none.Ran) << json;
        EXPECT_TRUE(none.Refused.isEmpty());
    }
}

TEST(ShapingScripts, WaitProbeAnswers)
{
    struct Row {
        const char* name;
        bool success;
        std::string json;
        // Fatal means that more waiting cannot help, as with a refused selector or an expression
        // that does not parse. An expression that throws is not fatal, because what it reads may
        // still be undefined while the page loads. A missing answer is neither ready nor fatal, so
        // the wait can go on.
        bool ready, fatal;
        const char* error;
        int matches;
    } rows[] = {
        { "ready", true, Value(R"({"ready":true})"), true, false, "", 0 },
        { "not yet", true, Value(R"({"ready":false,"matches":2})"), false, false, "", 2 },
        { "threw", true, Value(R"({"error":"TypeError: x is undefined"})"), false, false,
            "TypeError: x is undefined", 0 },
        { "refused selector", true,
            Value(R"({"error":"'x:hoverr' is not a valid selector.","fatal":true})"), false, true,
            "'x:hoverr' is not a valid selector.", 0 },
        { "does not parse", true,
            R"({"result":{},"exceptionDetails":{"text":"Uncaught","lineNumber":4,"scriptId":"9",)"
            R"("exception":{"description":"SyntaxError: Unexpected token ')'"}}})",
            false, true, "SyntaxError: Unexpected token ')' (line 5)", 0 },
        { "no answer", false, "{}", false, false, "", 0 },
        { "not an object", true, Value("true"), false, false, "", 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TWaitProbe p = ReadWaitProbe(row.success, TCefValue::Parse(row.json));
        EXPECT_EQ(p.Ready, row.ready);
        EXPECT_EQ(p.Fatal, row.fatal);
        EXPECT_EQ(p.Error.toStdString(), row.error);
        EXPECT_EQ(p.Matches, row.matches);
    }

    TPageShaping sel;
    // The %1 checks that the selector is not taken for a placeholder when the message is put
    // together.
    sel.WaitForSelector = ".chart %1 svg";
    // A fresh probe has zero matches, which the message tells as "none matched". Setting two
    // matches below changes it to found but not visible.
    TWaitProbe last;
    EXPECT_EQ(WaitForTimeoutReason(sel, last, 30).toStdString(),
        "--wait-for '.chart %1 svg': no visible element within 30 s (none matched)");
    last.Matches = 2;
    EXPECT_EQ(WaitForTimeoutReason(sel, last, 5).toStdString(),
        "--wait-for '.chart %1 svg': no visible element within 5 s (2 matched, none visible)");
    last.Error = "bad";
    EXPECT_EQ(WaitForFatalReason(sel, last).toStdString(),
        "--wait-for '.chart %1 svg': the page does not accept this selector (bad)");
    TPageShaping js;
    // In the message the line break and the blanks after it become one blank, and the expression
    // is cut at 60 characters. The cut falls right after "items.", so the first of the four dots
    // belongs to the expression.
    js.WaitForExpression
        = "window.app &&\n   window.app.ready === true && window.app.items.length > 10";
    last.Error = "TypeError: x";
    // The probe still holds two matches from the selector part, but for an expression the last
    // error is told instead.
    EXPECT_EQ(WaitForTimeoutReason(js, last, 30).toStdString(),
        "--wait-for js:window.app && window.app.ready === true && window.app.items....: not "
        "true within 30 s (last: TypeError: x)");
    EXPECT_EQ(WaitForFatalReason(js, last).toStdString(),
        "--wait-for js:window.app && window.app.ready === true && window.app.items....: "
        "TypeError: x");
}

TEST(ShapingScripts, ElementBoxAnswers)
{
    struct Row {
        const char* name;
        bool success;
        std::string json;
        bool found, fatal;
        // A box counts as found when its origin is not negative, its size is above zero and its
        // numbers fit an int. Otherwise all four stay 0: a y of 1e12 is dropped, not clamped.
        int x, y, w, h;
        // A box that is refused for its numbers carries no match count, which reads as 0, so the
        // reason becomes "no element matches". A failed call has a reason of its own, although its
        // value is an empty object too.
        const char* reason;
    } rows[] = {
        { "found", true, Value(R"({"found":true,"x":8,"y":1200,"width":600,"height":4000})"), true,
            false, 8, 1200, 600, 4000, "" },
        { "doubles", true, Value(R"({"found":true,"x":8.0,"y":0,"width":1.0,"height":2.0})"), true,
            false, 8, 0, 1, 2, "" },
        { "no match", true, Value(R"({"found":false,"matches":0})"), false, false, 0, 0, 0, 0,
            "--selector '#x': no element matches" },
        { "no box", true, Value(R"({"found":false,"matches":3})"), false, false, 0, 0, 0, 0,
            "--selector '#x': 3 elements match, none has a box (display: none or no size)" },
        { "one without a box", true, Value(R"({"found":false,"matches":1})"), false, false, 0, 0, 0,
            0, "--selector '#x': 1 element match, none has a box (display: none or no size)" },
        { "refused", true, Value(R"({"error":"not valid","fatal":true})"), false, true, 0, 0, 0, 0,
            "--selector '#x': the page does not accept this selector (not valid)" },
        { "a zero box", true, Value(R"({"found":true,"x":0,"y":0,"width":0,"height":5})"), false,
            false, 0, 0, 0, 0, "--selector '#x': no element matches" },
        { "beyond int", true, Value(R"({"found":true,"x":0,"y":1e12,"width":5,"height":5})"), false,
            false, 0, 0, 0, 0, "--selector '#x': no element matches" },
        { "negative", true, Value(R"({"found":true,"x":-3,"y":0,"width":5,"height":5})"), false,
            false, 0, 0, 0, 0, "--selector '#x': no element matches" },
        { "no answer", false, Value("{}"), false, false, 0, 0, 0, 0,
            "--selector '#x': the page gave no answer" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The reader gets the selector for its message; the box itself comes from the answer.
        const TElementBox b = ReadElementBox(row.success, TCefValue::Parse(row.json), "#x");
        EXPECT_EQ(b.Found, row.found);
        EXPECT_EQ(b.Fatal, row.fatal);
        EXPECT_EQ(b.X, row.x);
        EXPECT_EQ(b.Y, row.y);
        EXPECT_EQ(b.Width, row.w);
        EXPECT_EQ(b.Height, row.h);
        EXPECT_EQ(b.Reason.toStdString(), row.reason);
    }
}

} // namespace
