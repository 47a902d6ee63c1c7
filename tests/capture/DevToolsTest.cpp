// The DevTools parameters a capture sends, compared as the JSON text that
// goes down the pipe, and the readers of the results it waits for, fed
// what a browser may really answer: missing fields, other types, doubles,
// numbers beyond int range.
#include "DevToolsParams.h"
#include "DevToolsResults.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The text is compared as it stands, so the order of the keys and the form of the numbers count:
// sizes are written as whole numbers, the scale as 1.0. Adding a key or moving one breaks a row
// even if the browser would read both alike.
TEST(DevToolsParams, JsonInKeyOrder)
{
    // FullSizeMetricsParams differs from DeviceMetricsParams by the last key alone. NoParams gives
    // an empty dictionary, which still has a ToJson to call.
    const std::pair<ICefDictionaryValue, const char*> rows[] = {
        { DeviceMetricsParams(1440, 900),
            R"({"width":1440,"height":900,"deviceScaleFactor":1.0,"mobile":false})" },
        { FullSizeMetricsParams(2000, 30000),
            R"({"width":2000,"height":30000,"deviceScaleFactor":1.0,"mobile":false,)"
            R"("dontSetVisibleSize":true})" },
        { ScrollbarsHiddenParams(true), R"({"hidden":true})" },
        { ScrollbarsHiddenParams(false), R"({"hidden":false})" },
        { NoParams(), "{}" },
    };
    for (const auto& [params, json] : rows)
        EXPECT_EQ(params->ToJson(), json);
}

// The clip needs a width and a height above zero; with 0 or -5 in either place the key is left
// out, not sent with a useless size. optimizeForSpeed is likewise written only when asked for,
// while captureBeyondViewport is written as true or false in each row.
TEST(CaptureParams, ClipOnlyWithASizeAndKeysInOrder)
{
    struct Row {
        bool beyond;
        int x, y, w, h;
        bool fast;
        const char* json;
    } rows[] = {
        { true, 0, 0, 1440, 3000, false,
            R"({"format":"png","fromSurface":true,"captureBeyondViewport":true,)"
            R"("clip":{"x":0,"y":0,"width":1440,"height":3000,"scale":1.0}})" },
        { false, 0, 0, 1440, 900, false,
            R"({"format":"png","fromSurface":true,"captureBeyondViewport":false,)"
            R"("clip":{"x":0,"y":0,"width":1440,"height":900,"scale":1.0}})" },
        { true, 0, 2777, 1440, 2777, true,
            R"({"format":"png","fromSurface":true,"captureBeyondViewport":true,)"
            R"("optimizeForSpeed":true,"clip":{"x":0,"y":2777,"width":1440,"height":2777,"scale":1.0}})" },
        { true, 0, 0, 0, 900, false,
            R"({"format":"png","fromSurface":true,"captureBeyondViewport":true})" },
        { false, 0, 0, 1440, 0, true,
            R"({"format":"png","fromSurface":true,"captureBeyondViewport":false,)"
            R"("optimizeForSpeed":true})" },
        { true, 0, 0, -5, 900, false,
            R"({"format":"png","fromSurface":true,"captureBeyondViewport":true})" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(BuildCaptureParams(row.beyond, row.x, row.y, row.w, row.h, row.fast)->ToJson(),
            row.json);
    }
}

// The checks run from the outside in: the call's success, a result at all, a dictionary, a data
// field that is a string, a string that is not empty. The first one that fails gives the reason.
// So success=false wins although the first row carries good data, and text that does not parse
// counts as no result.
TEST(CaptureData, ReasonsForAResponseWithoutData)
{
    struct Row {
        bool success;
        const char* json; // empty: no result object at all
        bool ok;
        const char* reason;
    } rows[] = {
        { false, R"({"data":"iVBO"})", false,
            "success=false or result=NULL (DevTools side failure, see cef_debug.log)" },
        { true, "", false,
            "success=false or result=NULL (DevTools side failure, see cef_debug.log)" },
        { true, "{not json", false,
            "success=false or result=NULL (DevTools side failure, see cef_debug.log)" },
        { true, R"(["iVBO"])", false, "response is not a dictionary" },
        { true, R"("iVBO")", false, "response is not a dictionary" },
        { true, R"({})", false, "response has no data field" },
        { true, R"({"data":12345})", false, "response has no data field" },
        { true, R"({"data":null})", false, "response has no data field" },
        { true, R"({"data":["iVBO"]})", false, "response has no data field" },
        { true, R"({"data":""})", false, "data field is an empty string" },
        { true, R"({"data":"iVBO"})", true, "" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        // An empty row stands for a default-made value, as when the browser sends no result, which
        // differs from an empty dictionary and gets another reason.
        const TCefValue result = *row.json ? TCefValue::Parse(row.json) : TCefValue();
        // Both outputs start with leftovers to show that both are overwritten: a failure empties
        // the data, a success empties the reason.
        QByteArray data = "stale";
        QString reason = QStringLiteral("stale");
        EXPECT_EQ(ReadCaptureData(row.success, result, data, reason), row.ok);
        EXPECT_EQ(reason, QString::fromUtf8(row.reason));
        // The data comes back as the Base64 text of the field; decoding is a separate step.
        EXPECT_EQ(data, row.ok ? QByteArray("iVBO") : QByteArray());
    }
}

// 0 is the answer for anything that gives no usable size: a missing key, another type, a negative
// number. Strings and booleans are not converted. 1439.5 becomes 1440 and 1439.49 becomes 1439, so
// 0.5 is the smallest value that counts as a size.
TEST(CaptureData, PositiveSizesRoundHalfUp)
{
    struct Row {
        const char* json;
        int value;
    } rows[] = {
        { R"({"v":1440})", 1440 },
        { R"({"v":1439.5})", 1440 },
        { R"({"v":1439.49})", 1439 },
        { R"({"v":0.4})", 0 },
        { R"({"v":0.5})", 1 },
        { R"({"v":0})", 0 },
        { R"({"v":-20})", 0 },
        { R"({"v":-0.7})", 0 },
        { R"({"v":-1e300})", 0 },
        { R"({"v":"1440"})", 0 },
        { R"({"v":true})", 0 },
        { R"({"v":null})", 0 },
        { R"({"v":[1440]})", 0 },
        { R"({"v":{"v":1440}})", 0 },
        { R"({})", 0 },
        { R"([1440])", 0 },
        { R"({"v":2147483647})", 2147483647 },
        { R"({"v":2147483646.7})", 2147483647 },
        { R"({"v":4294967296})", 2147483647 },
        { R"({"v":4294967297})", 2147483647 }, // not 1: no wrap through 32 bits
        { R"({"v":-4294967295})", 0 },
        { R"({"v":18446744073709551615})", 2147483647 },
        { R"({"v":1e300})", 2147483647 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(ReadPositiveSize(TCefValue::Parse(row.json), "v"), row.value);
    }
    // A value that was never set has no dictionary to look in and reads as 0 as well.
    EXPECT_EQ(ReadPositiveSize(TCefValue(), "v"), 0);
}

// The CSS content size, the device one when that is all there is; a part
// that cannot be read is 0, for the window to fall back on its viewport.
TEST(LayoutMetrics, ContentSize)
{
    // The box is chosen by whether cssContentSize is a dictionary, not by whether its numbers are
    // good: 7 leads to contentSize, {} does not. Width and height are then read apart from each
    // other, so 0.4 by 3000 gives 0 and 3000, and one bad side does not spoil the other.
    struct Row {
        const char* json; // empty: no result object at all
        int width, height;
    } rows[] = {
        { R"({"cssContentSize":{"x":0,"y":0,"width":1500,"height":4200},)"
          R"("contentSize":{"width":3000,"height":8400}})",
            1500, 4200 },
        { R"({"contentSize":{"x":0,"y":0,"width":1300,"height":2000}})", 1300, 2000 },
        { R"({"cssContentSize":7,"contentSize":{"width":1300,"height":2000}})", 1300, 2000 },
        { R"({"cssContentSize":{"width":1439.5,"height":2999.5}})", 1440, 3000 },
        { R"({"cssContentSize":{"width":0.4,"height":3000}})", 0, 3000 },
        { R"({"cssContentSize":{"width":1440,"height":-1}})", 1440, 0 },
        // An unusable CSS box is not replaced by the device one.
        { R"({"cssContentSize":{},"contentSize":{"width":1300,"height":2000}})", 0, 0 },
        { R"({"cssContentSize":{"width":1e12,"height":"tall"}})", 2147483647, 0 },
        { R"({"cssLayoutViewport":{"clientWidth":1440}})", 0, 0 },
        { R"({"contentSize":[1300,2000]})", 0, 0 },
        { R"([{"cssContentSize":{"width":1,"height":1}}])", 0, 0 },
        { "", 0, 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        const TCefValue metrics = *row.json ? TCefValue::Parse(row.json) : TCefValue();
        // The sizes follow the rules of the table above: 1439.5 by 2999.5 rounds to 1440 by 3000,
        // and a width of 1e12 stops at the largest int.
        const TContentSize size = ReadContentSize(metrics);
        EXPECT_EQ(size.Width, row.width);
        EXPECT_EQ(size.Height, row.height);
    }
}

// The header and the six boxes appear in a fixed order whatever the answer holds, so two logs can
// be compared line by line.
TEST(LayoutMetrics, LinesShowEveryBox)
{
    const auto lines = [](const char* json) { return LayoutMetricsLines(TCefValue::Parse(json)); };
    // In cssVisualViewport width wins over clientWidth (1440.4 gives 1440, not 1), while the
    // height, which is missing, comes from clientHeight: 899.5 rounds to 900. A box of another
    // type, such as the string "odd", is shown as absent.
    EXPECT_EQ(lines(R"({"cssLayoutViewport":{"clientWidth":1440,"clientHeight":900},)"
                    R"("cssVisualViewport":{"width":1440.4,"clientWidth":1,"clientHeight":899.5},)"
                    R"("cssContentSize":{"width":1440,"height":3000},"layoutViewport":"odd",)"
                    R"("contentSize":{"width":2880,"height":6000}})"),
        (QStringList { QStringLiteral("  getLayoutMetrics (css px / device px):"),
            QStringLiteral("    layoutMetrics.cssLayoutViewport: w=1440, h=900"),
            QStringLiteral("    layoutMetrics.cssVisualViewport: w=1440, h=900"),
            QStringLiteral("    layoutMetrics.cssContentSize: w=1440, h=3000"),
            QStringLiteral("    layoutMetrics.layoutViewport: <absent>"),
            QStringLiteral("    layoutMetrics.visualViewport: <absent>"),
            QStringLiteral("    layoutMetrics.contentSize: w=2880, h=6000") }));
    // A box that is there but holds no usable number shows w=0, h=0, which keeps it apart from a
    // missing one.
    EXPECT_EQ(lines(R"({"visualViewport":{"width":-3,"clientWidth":-3,"height":"x"}})"),
        (QStringList { QStringLiteral("  getLayoutMetrics (css px / device px):"),
            QStringLiteral("    layoutMetrics.cssLayoutViewport: <absent>"),
            QStringLiteral("    layoutMetrics.cssVisualViewport: <absent>"),
            QStringLiteral("    layoutMetrics.cssContentSize: <absent>"),
            QStringLiteral("    layoutMetrics.layoutViewport: <absent>"),
            QStringLiteral("    layoutMetrics.visualViewport: w=0, h=0"),
            QStringLiteral("    layoutMetrics.contentSize: <absent>") }));
}

} // namespace
