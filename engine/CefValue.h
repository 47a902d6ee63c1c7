// Values exchanged with the browser: parameters built in key order and
// parsed results that share one parsed document.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Parameters of one DevTools call. Keys keep the order in which they are set.
class TCefDictionaryValue {
public:
    static std::shared_ptr<TCefDictionaryValue> New()
    {
        return std::make_shared<TCefDictionaryValue>();
    }

    void SetInt(const std::string& key, int32_t v);
    void SetDouble(const std::string& key, double v);
    void SetBool(const std::string& key, bool v);
    void SetString(const std::string& key, const QString& v);
    void SetDictionary(const std::string& key, std::shared_ptr<TCefDictionaryValue> v);
    // A list of dictionaries, written out as they are now.
    void SetList(
        const std::string& key, const std::vector<std::shared_ptr<TCefDictionaryValue>>& v);

    // Compact JSON object text, keys in insertion order.
    std::string ToJson() const;
    bool HasKey(const std::string& key) const;
    size_t GetSize() const { return FItems.size(); }

private:
    void Put(const std::string& key, std::string json);
    std::vector<std::pair<std::string, std::string>> FItems; // key, JSON text of the value
    std::vector<std::pair<std::string, std::shared_ptr<TCefDictionaryValue>>> FChildren;

public:
    std::shared_ptr<TCefDictionaryValue> GetDictionary(const std::string& key) const;
    std::string GetJson(const std::string& key) const; // JSON text of one value, empty when absent
};
using ICefDictionaryValue = std::shared_ptr<TCefDictionaryValue>;

// A read-only view of one value of a parsed JSON document. A default-made
// value is null ("no result"). Copies share the document.
class TCefValue {
public:
    enum class Kind { Null, Bool, Int, Double, String, Dictionary, List };

    TCefValue() = default;
    // Parses JSON text; an unparsable text gives a null value.
    static TCefValue Parse(std::string_view json);
    // The same without a copy of the text: data must stay readable for
    // ParsePadding bytes past size (the pipe reader parses in its own buffer).
    static constexpr size_t ParsePadding = 64;
    static TCefValue ParsePadded(const char* data, size_t size);

    bool IsValid() const { return FDoc != nullptr; } // false: the null pointer of a missing result
    Kind GetType() const;
    bool IsDictionary() const { return GetType() == Kind::Dictionary; }

    // Dictionary access; a missing key or a non-dictionary gives an invalid value.
    TCefValue GetValue(std::string_view key) const;
    bool HasKey(std::string_view key) const;
    // List access; an index past the end or a non-list gives an invalid value.
    TCefValue GetListValue(size_t index) const;
    size_t GetSize() const; // entries of a dictionary or list, else 0

    // Typed reads, as the engine's value types read: an integer reads only
    // from an integral number, a double from any number, a string from a
    // string; anything else reads as 0, 0.0 or empty.
    int32_t GetInt() const;
    double GetDouble() const;
    bool GetBool() const;
    std::string_view GetStringView() const; // valid while any copy of this value lives
    QString GetString() const;

    // The whole value as compact JSON text (for logs and tests).
    std::string ToJson() const;

private:
    // The parsed document (kept alive by every value that points into it) and
    // the element's position in it, stored opaquely so that this header does
    // not pull in the parser.
    std::shared_ptr<const void> FDoc;
    alignas(void*) unsigned char FElem[2 * sizeof(void*)] = {};
    friend struct TCefValueAccess;
};
using ICefValue = TCefValue;
