/*
 * Builds JSON text from keyed values and reads parsed JSON back through simdjson. On the writing
 * side each setter turns its value into JSON text and hands it to Put, which keeps keys in the
 * order they were first set; ToJson joins those texts and asks child dictionaries for theirs at
 * that moment. On the reading side Parse gives a root value, and GetValue and GetListValue step
 * down from it. Each value reached this way shares ownership of the one parsed document, so it
 * outlives its parent. Getters answer a wrong type with a neutral result such as 0 or an empty
 * string.
 */
#include "CefValue.h"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

using simdjson::dom::element;
using simdjson::dom::element_type;

// ParsePadded lets simdjson read the caller's buffer directly, so the padding asked of callers
// must cover what simdjson may read past the end.
static_assert(TCefValue::ParsePadding >= simdjson::SIMDJSON_PADDING);

// ---------------------------------------------------------------------------
// TCefDictionaryValue

namespace {

void AppendJsonString(std::string& out, std::string_view utf8)
{
    static const char hex[] = "0123456789abcdef";
    out.reserve(out.size() + utf8.size() + 2);
    out.push_back('"');
    // The bytes must be unsigned: as a signed char, a UTF-8 byte of 0x80 or more would be
    // negative, pass the test for control characters and be escaped.
    for (unsigned char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    out.push_back('"');
}

std::string DoubleJson(double v)
{
    // JSON has no NaN or infinity.
    if (!std::isfinite(v))
        return "null";
    // The shortest form of a double takes at most 24 characters, so this always fits.
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, res.ptr);
    // Keep the value a double when it is read back (1.0, not 1).
    if (s.find_first_of(".eE") == std::string::npos)
        s += ".0";
    return s;
}

} // namespace

void TCefDictionaryValue::Put(const std::string& key, std::string json)
{
    // A child left under this key would win over the new text in ToJson and GetJson, so it goes
    // first.
    std::erase_if(FChildren, [&](const auto& c) { return c.first == key; });
    for (auto& item : FItems) {
        if (item.first == key) {
            item.second = std::move(json);
            return;
        }
    }
    FItems.emplace_back(key, std::move(json));
}

void TCefDictionaryValue::SetInt(const std::string& key, int32_t v)
{
    Put(key, std::to_string(v));
}

void TCefDictionaryValue::SetDouble(const std::string& key, double v)
{
    Put(key, DoubleJson(v));
}

void TCefDictionaryValue::SetBool(const std::string& key, bool v)
{
    Put(key, v ? "true" : "false");
}

void TCefDictionaryValue::SetString(const std::string& key, const QString& v)
{
    std::string json;
    const QByteArray utf8 = v.toUtf8();
    AppendJsonString(json, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    Put(key, std::move(json));
}

void TCefDictionaryValue::SetDictionary(
    const std::string& key, std::shared_ptr<TCefDictionaryValue> v)
{
    if (!v)
        v = New();
    // The child is written out when the parent is, so later changes to it count.
    Put(key, std::string());
    // This has to follow Put, which erases any child under the key. The empty text stored there
    // only holds the key's place in the order.
    FChildren.emplace_back(key, std::move(v));
}

// Unlike SetDictionary, this writes the items out at once: later changes to them do not reach the
// list. A null item becomes {}.
void TCefDictionaryValue::SetList(
    const std::string& key, const std::vector<std::shared_ptr<TCefDictionaryValue>>& v)
{
    std::string json = "[";
    for (const auto& item : v) {
        if (json.size() > 1)
            json.push_back(',');
        json += item ? item->ToJson() : std::string("{}");
    }
    json.push_back(']');
    Put(key, std::move(json));
}

std::shared_ptr<TCefDictionaryValue> TCefDictionaryValue::GetDictionary(
    const std::string& key) const
{
    for (const auto& c : FChildren) {
        if (c.first == key)
            return c.second;
    }
    return nullptr;
}

// An empty result means the key is absent, since even an empty string value is stored as two
// quotes.
std::string TCefDictionaryValue::GetJson(const std::string& key) const
{
    for (const auto& item : FItems) {
        if (item.first != key)
            continue;
        if (auto child = GetDictionary(key))
            return child->ToJson();
        return item.second;
    }
    return std::string();
}

std::string TCefDictionaryValue::ToJson() const
{
    std::string out = "{";
    bool first = true;
    for (const auto& item : FItems) {
        if (!first)
            out.push_back(',');
        first = false;
        AppendJsonString(out, item.first);
        out.push_back(':');
        if (auto child = GetDictionary(item.first))
            out += child->ToJson();
        else
            out += item.second;
    }
    out.push_back('}');
    return out;
}

bool TCefDictionaryValue::HasKey(const std::string& key) const
{
    for (const auto& item : FItems) {
        if (item.first == key)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// TCefValue

namespace {

// The parsed document every value of one message points into.
struct TParsedDocument {
    simdjson::dom::document doc;
};

} // namespace

// Carries simdjson elements in and out of the raw bytes of FElem. They are copied with memcpy and
// never destroyed, which is only valid while the three asserts hold.
struct TCefValueAccess {
    static_assert(sizeof(element) <= sizeof(TCefValue::FElem));
    static_assert(std::is_trivially_copyable_v<element>);
    static_assert(std::is_trivially_destructible_v<element>);

    // Callers check IsValid or GetType first, as the bytes mean nothing without a document.
    static element Get(const TCefValue& v)
    {
        element e;
        std::memcpy(static_cast<void*>(&e), v.FElem, sizeof e);
        return e;
    }
    static TCefValue Make(std::shared_ptr<const void> doc, const element& e)
    {
        TCefValue v;
        v.FDoc = std::move(doc);
        std::memcpy(v.FElem, static_cast<const void*>(&e), sizeof e);
        return v;
    }
    static const std::shared_ptr<const void>& Doc(const TCefValue& v) { return v.FDoc; }

    static TCefValue Parse(const char* data, size_t size, bool padded)
    {
        // One parser per thread: its buffers grow to the largest message and are reused.
        thread_local simdjson::dom::parser parser;
        // Each message gets a document of its own, so the next parse on this thread does not
        // overwrite values still in use.
        auto holder = std::make_shared<TParsedDocument>();
        element root;
        // The last argument lets simdjson copy the input to a padded buffer when the caller has
        // not padded it. Any parse error, empty input included, gives a default value.
        if (parser.parse_into_document(holder->doc, data, size, !padded).get(root))
            return TCefValue();
        // This pointer shares the holder's count but points at the document inside it.
        return Make(std::shared_ptr<const void>(holder, &holder->doc), root);
    }
};

TCefValue TCefValue::Parse(std::string_view json)
{
    return TCefValueAccess::Parse(json.data(), json.size(), false);
}

TCefValue TCefValue::ParsePadded(const char* data, size_t size)
{
    return TCefValueAccess::Parse(data, size, true);
}

TCefValue::Kind TCefValue::GetType() const
{
    if (!IsValid())
        return Kind::Null;
    const element e = TCefValueAccess::Get(*this);
    switch (e.type()) {
    case element_type::ARRAY:
        return Kind::List;
    case element_type::OBJECT:
        return Kind::Dictionary;
    case element_type::INT64: {
        // A whole number outside 32 bits is a double to the engine's value type.
        const int64_t i = e.get_int64().value_unsafe();
        // 2147483647 is still an Int; 2147483648 is a Double, and GetInt returns 0 for it.
        if (i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max())
            return Kind::Int;
        return Kind::Double;
    }
    case element_type::UINT64:
    case element_type::DOUBLE:
        return Kind::Double;
    case element_type::STRING:
        return Kind::String;
    case element_type::BOOL:
        return Kind::Bool;
    case element_type::NULL_VALUE:
        return Kind::Null;
    }
    return Kind::Null;
}

TCefValue TCefValue::GetValue(std::string_view key) const
{
    if (GetType() != Kind::Dictionary)
        return TCefValue();
    element child;
    // A missing key gives a default value, so lookups can be chained without checks between them.
    // With duplicate keys the first one wins.
    if (TCefValueAccess::Get(*this).get_object().value_unsafe().at_key(key).get(child))
        return TCefValue();
    return TCefValueAccess::Make(TCefValueAccess::Doc(*this), child);
}

bool TCefValue::HasKey(std::string_view key) const
{
    return GetValue(key).IsValid();
}

int32_t TCefValue::GetInt() const
{
    if (GetType() != Kind::Int)
        return 0;
    return static_cast<int32_t>(TCefValueAccess::Get(*this).get_int64().value_unsafe());
}

// Takes whole numbers of any size too, but beyond 2^53 they may be rounded.
double TCefValue::GetDouble() const
{
    if (!IsValid())
        return 0.0;
    const element e = TCefValueAccess::Get(*this);
    switch (e.type()) {
    case element_type::INT64:
        return static_cast<double>(e.get_int64().value_unsafe());
    case element_type::UINT64:
        return static_cast<double>(e.get_uint64().value_unsafe());
    case element_type::DOUBLE:
        return e.get_double().value_unsafe();
    default:
        return 0.0;
    }
}

bool TCefValue::GetBool() const
{
    if (GetType() != Kind::Bool)
        return false;
    return TCefValueAccess::Get(*this).get_bool().value_unsafe();
}

// The view points into the parsed document: it is good only while some value of that message is
// alive. GetString makes a copy that has no such limit.
std::string_view TCefValue::GetStringView() const
{
    if (GetType() != Kind::String)
        return std::string_view();
    return TCefValueAccess::Get(*this).get_string().value_unsafe();
}

QString TCefValue::GetString() const
{
    const std::string_view s = GetStringView();
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// simdjson stores this count in 24 bits, so it stops at 16777215 for larger containers.
size_t TCefValue::GetSize() const
{
    if (!IsValid())
        return 0;
    const element e = TCefValueAccess::Get(*this);
    if (e.type() == element_type::ARRAY)
        return e.get_array().value_unsafe().size();
    if (e.type() == element_type::OBJECT)
        return e.get_object().value_unsafe().size();
    return 0;
}

TCefValue TCefValue::GetListValue(size_t index) const
{
    if (GetType() != Kind::List)
        return TCefValue();
    element child;
    // simdjson walks the array from its start to reach index, so later items cost more. An index
    // past the end gives a default value.
    if (TCefValueAccess::Get(*this).get_array().value_unsafe().at(index).get(child))
        return TCefValue();
    return TCefValueAccess::Make(TCefValueAccess::Doc(*this), child);
}

std::string TCefValue::ToJson() const
{
    if (!IsValid())
        return "null";
    return simdjson::to_string(TCefValueAccess::Get(*this));
}
