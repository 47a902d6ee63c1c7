#include "CefValue.h"

#include <gtest/gtest.h>

namespace {

// One read of one member of a parsed document, as the engine's value type reads it.
struct ReadCase {
    const char* json;
    const char* key;
    TCefValue::Kind kind;
    int32_t asInt;
    double asDouble;
    const char* asString;
    bool asBool;
};

class CefValueRead : public ::testing::TestWithParam<ReadCase> { };

TEST_P(CefValueRead, ReadsAsTheEngineValueDoes)
{
    const ReadCase& c = GetParam();
    const TCefValue doc = TCefValue::Parse(c.json);
    ASSERT_TRUE(doc.IsValid()) << c.json;
    const TCefValue v = doc.GetValue(c.key);
    EXPECT_EQ(v.GetType(), c.kind);
    EXPECT_EQ(v.GetInt(), c.asInt);
    EXPECT_DOUBLE_EQ(v.GetDouble(), c.asDouble);
    EXPECT_EQ(v.GetString(), QString::fromUtf8(c.asString));
    EXPECT_EQ(v.GetBool(), c.asBool);
}

using K = TCefValue::Kind;
INSTANTIATE_TEST_SUITE_P(Table, CefValueRead,
    ::testing::Values(
        // An integral number reads as an int and as a double.
        ReadCase { R"({"w":1440})", "w", K::Int, 1440, 1440.0, "", false },
        ReadCase { R"({"w":-7})", "w", K::Int, -7, -7.0, "", false },
        // A fractional number is a double only: GetInt gives 0.
        ReadCase { R"({"w":1439.5})", "w", K::Double, 0, 1439.5, "", false },
        ReadCase { R"({"w":1440.0})", "w", K::Double, 0, 1440.0, "", false },
        ReadCase { R"({"w":1e3})", "w", K::Double, 0, 1000.0, "", false },
        // Whole numbers beyond 32 bits are doubles to the engine.
        ReadCase { R"({"w":3000000000})", "w", K::Double, 0, 3e9, "", false },
        ReadCase {
            R"({"w":18446744073709551615})", "w", K::Double, 0, 18446744073709551615.0, "", false },
        ReadCase { R"({"w":2147483647})", "w", K::Int, 2147483647, 2147483647.0, "", false },
        ReadCase { R"({"w":-2147483648})", "w", K::Int, -2147483647 - 1, -2147483648.0, "", false },
        // A string is not a number, a number not a string.
        ReadCase { R"({"w":"1440"})", "w", K::String, 0, 0.0, "1440", false },
        ReadCase { R"({"d":"a\"b\\c\n\u00e9\ud83d\ude00"})", "d", K::String, 0, 0.0,
            "a\"b\\c\n\xc3\xa9\xf0\x9f\x98\x80", false },
        ReadCase { R"({"b":true})", "b", K::Bool, 0, 0.0, "", true },
        ReadCase { R"({"n":null})", "n", K::Null, 0, 0.0, "", false },
        ReadCase { R"({"o":{"x":1}})", "o", K::Dictionary, 0, 0.0, "", false },
        ReadCase { R"({"l":[1,2]})", "l", K::List, 0, 0.0, "", false },
        // A missing key reads as nothing at all.
        ReadCase { R"({"w":1})", "h", K::Null, 0, 0.0, "", false }));

TEST(CefValue, InvalidAndMissingValues)
{
    EXPECT_FALSE(TCefValue().IsValid());
    EXPECT_FALSE(TCefValue::Parse("{\"a\":").IsValid());
    EXPECT_FALSE(TCefValue::Parse("").IsValid());
    const TCefValue doc = TCefValue::Parse(R"({"a":{"b":[10,{"c":"x"}]}})");
    EXPECT_FALSE(doc.GetValue("missing").IsValid());
    EXPECT_FALSE(doc.GetValue("a").GetValue("b").GetValue("c").IsValid()); // a list has no keys
    EXPECT_EQ(doc.GetValue("a").GetValue("b").GetListValue(1).GetValue("c").GetString(), "x");
    EXPECT_FALSE(doc.GetValue("a").GetValue("b").GetListValue(2).IsValid());
    EXPECT_TRUE(doc.GetValue("a").HasKey("b"));
    EXPECT_FALSE(doc.GetValue("a").HasKey("c"));
}

TEST(CefValue, ValuesOutliveTheirDocumentHandle)
{
    std::string_view view;
    TCefValue inner;
    {
        std::string text = R"({"result":{"data":")" + std::string(100000, 'Q') + R"("}})";
        TCefValue doc = TCefValue::Parse(text);
        inner = doc.GetValue("result").GetValue("data");
        text.assign(text.size(), 'x'); // the input text is not kept
    }
    view = inner.GetStringView();
    ASSERT_EQ(view.size(), 100000u);
    EXPECT_EQ(view.find_first_not_of('Q'), std::string_view::npos);
    EXPECT_EQ(inner.ToJson().size(), 100002u);
}

TEST(CefDictionaryValue, KeysInOrderWithEscapedStrings)
{
    auto params = TCefDictionaryValue::New();
    params->SetString("format", "png");
    params->SetBool("fromSurface", true);
    params->SetInt("width", -1440);
    params->SetDouble("scale", 1.0);
    params->SetDouble("ratio", 0.25);
    params->SetString("text", QString::fromUtf8("q\"b\\s\n\t\x01\xc3\xa9"));
    auto clip = TCefDictionaryValue::New();
    params->SetDictionary("clip", clip);
    clip->SetInt("x", 0); // changes after SetDictionary still count
    params->SetInt("width", 1440); // a key set again keeps its place

    EXPECT_EQ(params->ToJson(),
        R"({"format":"png","fromSurface":true,"width":1440,"scale":1.0,"ratio":0.25,)"
        R"("text":"q\"b\\s\n\t\u0001)"
        "\xc3\xa9"
        R"(","clip":{"x":0}})");
    EXPECT_EQ(params->GetSize(), 7u);
    EXPECT_TRUE(params->HasKey("clip"));
    EXPECT_EQ(params->GetJson("clip"), R"({"x":0})");

    // What we write, the parser reads back with the same values and types.
    const TCefValue back = TCefValue::Parse(params->ToJson());
    EXPECT_EQ(back.GetValue("text").GetString(), QString::fromUtf8("q\"b\\s\n\t\x01\xc3\xa9"));
    EXPECT_EQ(back.GetValue("scale").GetType(), TCefValue::Kind::Double);
    EXPECT_EQ(back.GetValue("width").GetInt(), 1440);

    params->SetString("clip", "gone"); // a dictionary replaced by a plain value
    EXPECT_EQ(params->GetDictionary("clip"), nullptr);
    EXPECT_EQ(params->GetJson("clip"), R"("gone")");
}

TEST(CefDictionaryValue, EmptyAndNonFinite)
{
    auto d = TCefDictionaryValue::New();
    EXPECT_EQ(d->ToJson(), "{}");
    d->SetDouble("nan", std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(d->ToJson(), R"({"nan":null})");
    EXPECT_TRUE(TCefValue::Parse(d->ToJson()).IsValid());
}

} // namespace
