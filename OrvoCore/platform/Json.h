#pragma once

#include "platform/Date.h"
#include "platform/JsonFwd.h"
#include "platform/RawEnum.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

// Deepest nesting of arrays and objects that parsing accepts. Copying, comparing, writing and
// decoding a document recurse once per level, so a deeper one (a few kilobytes of brackets) would
// overflow the stack there; the parser itself does not recurse and refuses it first.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses bytes; throws DecodingError on malformed JSON (never nlohmann's own exception types) and on
// nesting deeper than kMaxJsonDepth. Keys keep the document's order; a repeated key keeps its first
// place and its last value; `repeatedTopLevelKey`, when given, tells whether the top-level object
// held one.
Json parseJson(const QByteArray& bytes, bool* repeatedTopLevelKey = nullptr);
std::optional<Json> tryParseJson(const QByteArray& bytes);

// The text with every byte that is no part of valid UTF-8, and every \u escape of a lone
// surrogate, replaced by U+FFFD; none when it holds neither. A stored document damaged so is still
// read, and the checks of its values refuse the texts that hold U+FFFD one by one, where the parser
// would refuse the whole document.
std::optional<QByteArray> mendedJsonText(const QByteArray& bytes);
// parseJson of the mended text; `mended`, when given, tells whether anything was replaced.
Json parseJsonMendingText(const QByteArray& bytes, bool* mended = nullptr);

// Reads a top-level JSON array one element at a time, handing each complete element to onElement
// as soon as it is parsed: a document cut off mid-way still yields every element before the cut.
// Never throws; the result says how far it got. An element nested deeper than kMaxJsonDepth (the
// array counts as a level) costs only itself: it is passed over and counted, not handed on.
struct JsonArrayStream {
    bool isArray = false;     // the document starts with an array
    bool isComplete = false;  // and that array was closed
    std::string error;        // the parser's complaint, if any (a cut, or text after the array)
    std::size_t tooDeepElements = 0;
};
JsonArrayStream parseJsonArrayElements(const QByteArray& bytes, const std::function<void(Json&&)>& onElement);

// Compact UTF-8 bytes in the value's own key order.
QByteArray dumpJson(const Json& value);
// Compact UTF-8 bytes with every object's keys sorted by their UTF-8 bytes, at every depth.
QByteArray dumpJsonSortedKeys(const Json& value);

// Coders of scalars, strings, enumerations, dates, data, UUIDs, lists and maps (JsonCoder, declared
// in platform/JsonFwd.h).
template <typename T>
T decodeJson(const Json& value) { return JsonCoder<T>::decode(value); }
template <typename T>
Json encodeJson(const T& value) { return JsonCoder<T>::encode(value); }

[[noreturn]] void throwTypeMismatch(std::string_view expected, const Json& found);

// Lenient per-key reading: a missing key or JSON null gives nullopt; a present value of the wrong
// type throws DecodingError naming the key.
template <typename T>
std::optional<T> decodeIfPresent(const Json& object, std::string_view key)
{
    if (!object.is_object())
        throwTypeMismatch("object", object);
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    try {
        return decodeJson<T>(*it);
    } catch (const DecodingError& e) {
        throw DecodingError(std::string(key) + ": " + e.what());
    }
}

// A required key: missing or null throws as well.
template <typename T>
T decodeRequired(const Json& object, std::string_view key)
{
    auto value = decodeIfPresent<T>(object, key);
    if (!value)
        throw DecodingError("missing value for key " + std::string(key));
    return std::move(*value);
}

template <>
struct JsonCoder<bool> {
    static bool decode(const Json& v)
    {
        if (!v.is_boolean())
            throwTypeMismatch("boolean", v);
        return v.get<bool>();
    }
    static Json encode(bool v) { return v; }
};

template <>
struct JsonCoder<double> {
    static double decode(const Json& v);
    static Json encode(double v);
};

// Integers are range-checked: a number that does not fit, or a fraction, is a type mismatch.
std::int64_t decodeSignedInteger(const Json& v, std::int64_t min, std::int64_t max);
std::uint64_t decodeUnsignedInteger(const Json& v, std::uint64_t max);

template <typename T>
struct JsonCoder<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static T decode(const Json& v)
    {
        if constexpr (std::is_signed_v<T>)
            return T(decodeSignedInteger(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
        else
            return T(decodeUnsignedInteger(v, std::numeric_limits<T>::max()));
    }
    static Json encode(T v) { return v; }
};

template <>
struct JsonCoder<QString> {
    static QString decode(const Json& v);
    static Json encode(const QString& v);
};

template <>
struct JsonCoder<std::string> {
    static std::string decode(const Json& v)
    {
        if (!v.is_string())
            throwTypeMismatch("string", v);
        return v.get<std::string>();
    }
    static Json encode(const std::string& v) { return v; }
};

// Dates: seconds since 2001-01-01 00:00:00 UTC as a JSON number.
template <>
struct JsonCoder<Date> {
    static Date decode(const Json& v) { return Date::fromSecondsSinceReferenceDate(JsonCoder<double>::decode(v)); }
    static Json encode(const Date& v) { return JsonCoder<double>::encode(v.secondsSinceReferenceDate()); }
};

// Byte strings: standard Base64 text.
template <>
struct JsonCoder<QByteArray> {
    static QByteArray decode(const Json& v);
    static Json encode(const QByteArray& v);
};

// UUIDs: canonical 36-character text, read in either case, written upper-case.
template <>
struct JsonCoder<QUuid> {
    static QUuid decode(const Json& v);
    static Json encode(const QUuid& v);
};

template <RawEnum E>
struct JsonCoder<E> {
    static E decode(const Json& v)
    {
        if (!v.is_string())
            throwTypeMismatch("string", v);
        const auto& s = v.get_ref<const std::string&>();
        auto value = fromRawValue<E>(std::string_view(s));
        if (!value)
            throw DecodingError("unknown raw value \"" + s + "\"");
        return *value;
    }
    static Json encode(E v) { return std::string(rawValueView(v)); }
};

template <typename T>
struct JsonCoder<std::vector<T>> {
    static std::vector<T> decode(const Json& v)
    {
        if (!v.is_array())
            throwTypeMismatch("array", v);
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& element : v)
            out.push_back(decodeJson<T>(element));
        return out;
    }
    static Json encode(const std::vector<T>& v)
    {
        Json out = Json::array();
        for (const auto& element : v)
            out.push_back(encodeJson<T>(element));
        return out;
    }
};

template <typename T>
struct JsonCoder<std::map<QString, T>> {
    static std::map<QString, T> decode(const Json& v)
    {
        if (!v.is_object())
            throwTypeMismatch("object", v);
        std::map<QString, T> out;
        for (auto it = v.begin(); it != v.end(); ++it) {
            try {
                out.insert_or_assign(QString::fromStdString(it.key()), decodeJson<T>(it.value()));
            } catch (const DecodingError& e) {
                throw DecodingError(it.key() + ": " + e.what());
            }
        }
        return out;
    }
    static Json encode(const std::map<QString, T>& v)
    {
        // The keys are unique already, so entries go straight into the object's storage: inserting
        // through the object would search it for every key, which is quadratic in the map's size.
        Json out = Json::object();
        auto& storage = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
        storage.reserve(v.size());
        for (const auto& [key, value] : v)
            storage.emplace_back(key.toStdString(), encodeJson<T>(value));
        return out;
    }
};

// Writes the key only when the optional holds a value (absent values are left out, never null).
template <typename T>
void encodeIfPresent(Json& object, const char* key, const std::optional<T>& value)
{
    if (value)
        object[key] = encodeJson<T>(*value);
}

} // namespace orvo
