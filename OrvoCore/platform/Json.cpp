#include "platform/Json.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// Builds the insertion-ordered document straight from the parser's events. The library's own
// builder looks every key up before inserting it, which is quadratic in the size of large objects
// (thousands of rules); here keys are appended, and duplicates are resolved once per object.
class OrderedBuilder {
public:
    explicit OrderedBuilder(Json& root) : root_(root) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(Json::number_integer_t v) { return put(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
    bool number_float(Json::number_float_t v, const std::string&) { return put(v); }
    bool string(std::string& v) { return put(std::move(v)); }
    bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(std::string& k)
    {
        auto& storage = static_cast<Json::object_t::Container&>(stack_.back()->get_ref<Json::object_t&>());
        storage.emplace_back(std::move(k), nullptr);
        pendingMember_ = &storage.back().second;
        return true;
    }
    bool end_object()
    {
        removeDuplicateKeys(*stack_.back());
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array()
    {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) { throw DecodingError(std::string("malformed JSON: ") + e.what()); }

private:
    // Places a value where the parser is: the root, the member whose key came last, or the end of
    // the open array. Returns the placed value.
    Json* place(Json&& value)
    {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& container = *stack_.back();
        if (container.is_array()) {
            auto& array = container.get_ref<Json::array_t&>();
            array.push_back(std::move(value));
            return &array.back();
        }
        *pendingMember_ = std::move(value);
        return pendingMember_;
    }
    bool put(Json&& value)
    {
        place(std::move(value));
        return true;
    }
    bool open(Json&& container)
    {
        // While a container is open its parent gains no elements, so this pointer stays valid.
        stack_.push_back(place(std::move(container)));
        return true;
    }

    // Like the library's own parse: a repeated key keeps its first place and its last value.
    static void removeDuplicateKeys(Json& object)
    {
        auto& storage = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
        if (storage.size() < 2)
            return;
        std::vector<std::pair<std::string_view, std::size_t>> keys;
        keys.reserve(storage.size());
        for (std::size_t i = 0; i < storage.size(); ++i)
            keys.emplace_back(storage[i].first, i);
        std::sort(keys.begin(), keys.end());
        if (std::adjacent_find(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first == b.first; }) == keys.end())
            return;
        Json::object_t::Container unique;
        for (auto& [key, value] : storage) {
            auto it = std::find_if(unique.begin(), unique.end(), [&](const auto& e) { return e.first == key; });
            if (it == unique.end())
                unique.emplace_back(key, std::move(value));
            else
                it->second = std::move(value);
        }
        storage = std::move(unique);
    }

    Json& root_;
    std::vector<Json*> stack_;
    Json* pendingMember_ = nullptr;
};

} // namespace

Json parseJson(const QByteArray& bytes)
{
    Json root;
    OrderedBuilder builder(root);
    try {
        Json::sax_parse(bytes.constData(), bytes.constData() + bytes.size(), &builder);
    } catch (const nlohmann::json::exception& e) {
        throw DecodingError(std::string("malformed JSON: ") + e.what());
    }
    return root;
}

std::optional<Json> tryParseJson(const QByteArray& bytes)
{
    try {
        return parseJson(bytes);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

QByteArray dumpJson(const Json& value)
{
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    return QByteArray(text.data(), qsizetype(text.size()));
}

namespace {

nlohmann::json sorted(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object: {
        nlohmann::json out = nlohmann::json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = sorted(it.value());
        return out;
    }
    case Json::value_t::array: {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value)
            out.push_back(sorted(element));
        return out;
    }
    case Json::value_t::string:
        return value.get_ref<const std::string&>();
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return value.get<std::int64_t>();
    case Json::value_t::number_unsigned:
        return value.get<std::uint64_t>();
    case Json::value_t::number_float:
        return value.get<double>();
    default:
        return nullptr;
    }
}

// 2^53: every integer up to here has its own double.
constexpr double kExactFloatIntegerLimit = 9007199254740992.0;

std::string typeName(const Json& v)
{
    return v.type_name();
}

} // namespace

QByteArray dumpJsonSortedKeys(const Json& value)
{
    // std::map orders keys by their bytes, which gives the sorted form directly.
    nlohmann::json converted;
    if (value.is_structured()) {
        converted = sorted(value);
    } else {
        return dumpJson(value);
    }
    const std::string text = converted.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    return QByteArray(text.data(), qsizetype(text.size()));
}

void throwTypeMismatch(std::string_view expected, const Json& found)
{
    throw DecodingError("expected " + std::string(expected) + ", found " + typeName(found));
}

double JsonCoder<double>::decode(const Json& v)
{
    if (!v.is_number())
        throwTypeMismatch("number", v);
    const double d = v.get<double>();
    if (!std::isfinite(d))
        throw DecodingError("number out of range");
    return d;
}

Json JsonCoder<double>::encode(double v)
{
    if (!std::isfinite(v))
        throw EncodingError("a non-finite number cannot be written as JSON");
    return v;
}

std::int64_t decodeSignedInteger(const Json& v, std::int64_t min, std::int64_t max)
{
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (max >= 0 && u <= std::uint64_t(max))
            return std::int64_t(u);
    } else if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i >= min && i <= max)
            return i;
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        // An integral float that fits is the same number; anything else is not an integer. Beyond
        // 2^53 a float no longer names one integer (integer text that overflowed 64 bits arrives
        // here rounded), so it is not taken for one.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= kExactFloatIntegerLimit)
            if (std::int64_t(d) >= min && std::int64_t(d) <= max)
                return std::int64_t(d);
    } else {
        throwTypeMismatch("integer", v);
    }
    throw DecodingError("number " + v.dump() + " does not fit its field");
}

std::uint64_t decodeUnsignedInteger(const Json& v, std::uint64_t max)
{
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u <= max)
            return u;
    } else if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i >= 0 && std::uint64_t(i) <= max)
            return std::uint64_t(i);
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && d >= 0 && d <= kExactFloatIntegerLimit && std::uint64_t(d) <= max)
            return std::uint64_t(d);
    } else {
        throwTypeMismatch("integer", v);
    }
    throw DecodingError("number " + v.dump() + " does not fit its field");
}

QString JsonCoder<QString>::decode(const Json& v)
{
    if (!v.is_string())
        throwTypeMismatch("string", v);
    const auto& s = v.get_ref<const std::string&>();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

Json JsonCoder<QString>::encode(const QString& v) { return v.toStdString(); }

QByteArray JsonCoder<QByteArray>::decode(const Json& v)
{
    if (!v.is_string())
        throwTypeMismatch("string", v);
    const auto& s = v.get_ref<const std::string&>();
    // Standard Base64 is padded to whole groups of four; anything else is not ours.
    if (s.size() % 4 != 0)
        throw DecodingError("invalid Base64 data");
    auto result = QByteArray::fromBase64Encoding(QByteArray(s.data(), qsizetype(s.size())),
                                                 QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        throw DecodingError("invalid Base64 data");
    return *result;
}

Json JsonCoder<QByteArray>::encode(const QByteArray& v) { return v.toBase64().toStdString(); }

std::optional<QUuid> parseCanonicalUuid(const QString& text)
{
    static const QRegularExpression canonical(QStringLiteral(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!canonical.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

QString uuidString(const QUuid& uuid) { return uuid.toString(QUuid::WithoutBraces).toUpper(); }

QUuid JsonCoder<QUuid>::decode(const Json& v)
{
    const QString text = JsonCoder<QString>::decode(v);
    auto uuid = parseCanonicalUuid(text);
    if (!uuid)
        throw DecodingError("malformed UUID");
    return *uuid;
}

Json JsonCoder<QUuid>::encode(const QUuid& v) { return uuidString(v).toStdString(); }

} // namespace orvo
