// The answers of the page scripts read defensively: a script that threw, a
// failed call or a value of the wrong shape reads as "nothing pending,
// nothing changed", so that no answer can hold a capture.
#include "PageScripts.h"

#include <gtest/gtest.h>

namespace {

// Builds the nesting in which the browser returns an evaluated script's value. The argument goes
// in as raw JSON, so "42" becomes a number, not a string. Rows without a value, such as the script
// that threw, are written out in full instead.
std::string Value(const std::string& json)
{
    return R"({"result":{"type":"object","value":)" + json + "}}";
}

// Each field falls back by itself: without "fonts" the answer is false, and a count of -3 becomes
// 0. The address list is cut to five but the count is not, so nine images still read as nine. A
// failed call is ignored even if it carries a value.
TEST(PageScripts, QuietAnswers)
{
    struct Row {
        const char* name;
        bool success;
        std::string json;
        bool fonts;
        int images;
        QStringList urls;
        QString pending; // with 2 requests
    } rows[] = {
        { "quiet", true, Value(R"({"fonts":false,"images":0,"urls":[]})"), false, 0, {},
            "2 requests" },
        { "fonts and images", true,
            Value(R"({"fonts":true,"images":2,"urls":["http://a/1.png","http://a/2.png"]})"), true,
            2, { "http://a/1.png", "http://a/2.png" }, "2 requests, web fonts, 2 images" },
        { "one image", true, Value(R"({"images":1,"urls":["http://a/1.png"]})"), false, 1,
            { "http://a/1.png" }, "2 requests, 1 image" },
        { "at most five addresses", true,
            Value(R"({"images":9,"urls":["1","2","3","4","5","6","7","8","9"]})"), false, 9,
            { "1", "2", "3", "4", "5" }, "2 requests, 9 images" },
        { "a negative count", true, Value(R"({"images":-3})"), false, 0, {}, "2 requests" },
        { "the script threw", true,
            R"({"result":{"type":"object"},"exceptionDetails":{"text":"Uncaught"}})", false, 0, {},
            "2 requests" },
        { "the call failed", false, Value(R"({"fonts":true,"images":1})"), false, 0, {},
            "2 requests" },
        { "not an object", true, Value("42"), false, 0, {}, "2 requests" },
        { "no result", true, "{}", false, 0, {}, "2 requests" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TPageQuiet page = ReadPageQuiet(row.success, TCefValue::Parse(row.json));
        EXPECT_EQ(page.FontsLoading, row.fonts);
        EXPECT_EQ(page.ImagesLoading, row.images);
        EXPECT_EQ(page.ImageUrls, row.urls);
        // The parts come in a fixed order, requests, fonts, images; those with nothing pending are
        // left out, and a count of 1 takes the singular.
        EXPECT_EQ(PendingText(page, 2), row.pending);
    }
    // With nothing pending the text is empty, so a caller can test for that.
    EXPECT_EQ(PendingText(TPageQuiet(), 0), QString());
    EXPECT_EQ(PendingText(TPageQuiet(), 1), QStringLiteral("1 request"));
}

// The scroller's end of 8000.5 reads as 8000, without the rounding up that ReadPositiveSize does.
// A scroller of the wrong type leaves its name empty and both ends 0.
TEST(PageScripts, PreparedAnswers)
{
    struct Row {
        const char* name;
        bool success;
        std::string json;
        int contentVisibility;
        QString scroller;
        int from, to;
    } rows[] = {
        { "nothing to do", true, Value(R"({"contentVisibility":0})"), 0, "", 0, 0 },
        { "sections and a scroller", true,
            Value(
                R"({"contentVisibility":8,"scroller":{"name":"div#feed","from":900,"to":8000.5}})"),
            8, "div#feed", 900, 8000 },
        { "a scroller of no shape", true, Value(R"({"scroller":7})"), 0, "", 0, 0 },
        { "the call failed", false, Value(R"({"contentVisibility":3})"), 0, "", 0, 0 },
        { "no result", true, "{}", 0, "", 0, 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TPagePrepared p = ReadPagePrepared(row.success, TCefValue::Parse(row.json));
        EXPECT_EQ(p.ContentVisibility, row.contentVisibility);
        EXPECT_EQ(p.Scroller, row.scroller);
        EXPECT_EQ(p.ScrollerFrom, row.from);
        EXPECT_EQ(p.ScrollerTo, row.to);
    }
}

// awaitPromise makes the browser answer once a returned promise settles, and returnByValue puts
// the value itself into the answer instead of a handle to it; the readers above depend on finding
// it there.
TEST(PageScripts, EvaluateParamsAwaitTheValue)
{
    EXPECT_EQ(EvaluateParams(QStringLiteral("1+1"))->ToJson(),
        R"({"expression":"1+1","returnByValue":true,"awaitPromise":true})");
}

} // namespace
