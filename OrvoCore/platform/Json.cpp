#include "platform/Json.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace orvo {

namespace {

// Builds the insertion-ordered document straight from the parser's events. The library's own
// builder looks every key up before inserting it, which is quadratic in the size of large objects
// (thousands of rules); here keys are appended, and duplicates are resolved once per object.
// With an element sink, the top-level value must be an array whose elements go to the sink one
// by one instead of into the document.
class OrderedBuilder {
public:
    using ElementSink = std::function<void(Json&&)>;

    explicit OrderedBuilder(Json& root, const ElementSink* sink = nullptr) : root_(root), sink_(sink) {}

    JsonArrayStream stream;
    // The top-level object held a key more than once.
    bool repeatedTopLevelKey = false;

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(Json::number_integer_t v) { return put(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(v); }
    bool number_float(Json::number_float_t v, const std::string&) { return put(v); }
    bool string(std::string& v) { return put(std::move(v)); }
    bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) { return skipping_ ? skipDeeper() : open(Json::object()); }
    bool key(std::string& k)
    {
        if (skipping_)
            return true;
        auto& storage = static_cast<Json::object_t::Container&>(stack_.back()->get_ref<Json::object_t&>());
        storage.emplace_back(std::move(k), nullptr);
        pendingMember_ = &storage.back().second;
        return true;
    }
    bool end_object()
    {
        if (skipping_)
            return skipShallower();
        if (removeDuplicateKeys(*stack_.back()) && stack_.size() == 1)
            repeatedTopLevelKey = true;
        return close();
    }
    bool start_array(std::size_t)
    {
        if (skipping_)
            return skipDeeper();
        if (sink_ && !stream.isArray) {
            stream.isArray = true;
            return true;
        }
        return open(Json::array());
    }
    bool end_array()
    {
        if (skipping_)
            return skipShallower();
        if (sink_ && stack_.empty()) {
            stream.isComplete = true;
            return true;
        }
        return close();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e)
    {
        if (!sink_)
            throw DecodingError(std::string("malformed JSON: ") + e.what());
        stream.error = e.what();
        return false;
    }

private:
    // Outside the streamed array (before it, or after it closed) nothing is accepted.
    bool acceptsTopLevelValue() const { return !sink_ || !stack_.empty() || (stream.isArray && !stream.isComplete); }

    // Places a value where the parser is: the root (or the element being streamed), the member
    // whose key came last, or the end of the open array. Returns the placed value.
    Json* place(Json&& value)
    {
        if (stack_.empty()) {
            Json& top = sink_ ? element_ : root_;
            top = std::move(value);
            return &top;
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
        if (skipping_)
            return true;
        if (!acceptsTopLevelValue())
            return false;
        place(std::move(value));
        if (sink_ && stack_.empty())
            finishElement();
        return true;
    }
    bool open(Json&& container)
    {
        if (!acceptsTopLevelValue())
            return false;
        // The streamed array itself is not on the stack but counts as a level.
        if (stack_.size() + (sink_ ? 1 : 0) >= kMaxJsonDepth) {
            if (!sink_)
                throw DecodingError("malformed JSON: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
            // In a streamed array this costs only the element: the rest of it is passed over
            // unbuilt, counting levels alone, and the element is not handed on.
            elementTooDeep_ = true;
            return skipDeeper();
        }
        // While a container is open its parent gains no elements, so this pointer stays valid.
        stack_.push_back(place(std::move(container)));
        return true;
    }
    bool close()
    {
        stack_.pop_back();
        if (sink_ && stack_.empty())
            finishElement();
        return true;
    }
    void finishElement()
    {
        if (std::exchange(elementTooDeep_, false))
            ++stream.tooDeepElements;
        else
            (*sink_)(std::move(element_));
        element_ = nullptr;
    }
    bool skipDeeper()
    {
        ++skipping_;
        return true;
    }
    bool skipShallower()
    {
        --skipping_;
        return true;
    }

    // Like the library's own parse: a repeated key keeps its first place and its last value.
    // True when there was one.
    static bool removeDuplicateKeys(Json& object)
    {
        auto& storage = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
        if (storage.size() < 2)
            return false;
        // Small objects (most records) are cheaper to compare pairwise than to sort.
        if (storage.size() <= 16) {
            bool repeated = false;
            for (std::size_t i = 0; i < storage.size() && !repeated; ++i)
                for (std::size_t j = i + 1; j < storage.size() && !repeated; ++j)
                    repeated = storage[i].first == storage[j].first;
            if (!repeated)
                return false;
        }
        std::vector<std::size_t> order(storage.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return storage[a].first < storage[b].first; });
        std::vector<bool> keep(storage.size(), false);
        bool repeated = false;
        for (std::size_t i = 0; i < order.size();) {
            std::size_t j = i + 1;
            while (j < order.size() && storage[order[j]].first == storage[order[i]].first)
                ++j;
            if (j - i > 1) {
                repeated = true;
                storage[order[i]].second = std::move(storage[order[j - 1]].second);
            }
            keep[order[i]] = true;
            i = j;
        }
        if (!repeated)
            return false;
        Json::object_t::Container unique;
        for (std::size_t i = 0; i < storage.size(); ++i)
            if (keep[i])
                unique.push_back(std::move(storage[i]));
        storage = std::move(unique);
        return true;
    }

    Json& root_;
    const ElementSink* sink_;
    Json element_;
    std::vector<Json*> stack_;
    Json* pendingMember_ = nullptr;
    std::size_t skipping_ = 0; // open levels passed over beyond the limit
    bool elementTooDeep_ = false;
};

} // namespace

Json parseJson(const QByteArray& bytes, bool* repeatedTopLevelKey)
{
    Json root;
    OrderedBuilder builder(root);
    try {
        Json::sax_parse(bytes.constData(), bytes.constData() + bytes.size(), &builder);
    } catch (const nlohmann::json::exception& e) {
        throw DecodingError(std::string("malformed JSON: ") + e.what());
    }
    if (repeatedTopLevelKey)
        *repeatedTopLevelKey = builder.repeatedTopLevelKey;
    return root;
}

JsonArrayStream parseJsonArrayElements(const QByteArray& bytes, const std::function<void(Json&&)>& onElement)
{
    Json unused;
    OrderedBuilder builder(unused, &onElement);
    try {
        Json::sax_parse(bytes.constData(), bytes.constData() + bytes.size(), &builder);
    } catch (const nlohmann::json::exception& e) {
        builder.stream.error = e.what();
    }
    return builder.stream;
}

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape at `at`, or -1.
int escapedUnit(const QByteArray& bytes, qsizetype at)
{
    if (at + 6 > bytes.size() || bytes[at] != '\\' || bytes[at + 1] != 'u')
        return -1;
    int unit = 0;
    for (qsizetype i = at + 2; i < at + 6; ++i) {
        const int digit = hexDigit(bytes[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// The length of the valid UTF-8 sequence that starts at `at`, or 0.
qsizetype utf8SequenceLength(const QByteArray& bytes, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
    const unsigned lead = byte(at);
    const auto continuation = [&](qsizetype i, unsigned low = 0x80, unsigned high = 0xBF) {
        const unsigned b = byte(i);
        return b >= low && b <= high;
    };
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(at + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF; // no encoded surrogates
        return continuation(at + 1, low, high) && continuation(at + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return continuation(at + 1, low, high) && continuation(at + 2) && continuation(at + 3) ? 4 : 0;
    }
    return 0;
}

} // namespace

std::optional<QByteArray> mendedJsonText(const QByteArray& bytes)
{
    static const QByteArray replacement("\xEF\xBF\xBD");
    static const QByteArray escapedReplacement("\\uFFFD");
    QByteArray out;
    bool mended = false;
    qsizetype copiedUpTo = 0;
    const auto replace = [&](qsizetype from, qsizetype length, const QByteArray& with) {
        if (!mended)
            out.reserve(bytes.size() + 16);
        mended = true;
        out.append(bytes.constData() + copiedUpTo, from - copiedUpTo);
        out.append(with);
        copiedUpTo = from + length;
    };
    for (qsizetype i = 0; i < bytes.size();) {
        const char c = bytes[i];
        if (c == '\\') {
            const int unit = escapedUnit(bytes, i);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                const int next = escapedUnit(bytes, i + 6);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    i += 12;
                    continue;
                }
                replace(i, 6, escapedReplacement);
                i += 6;
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                replace(i, 6, escapedReplacement);
                i += 6;
            } else if (unit >= 0) {
                i += 6;
            } else {
                // Any other escape: the escaped character is passed over with it, so an escaped
                // backslash is never taken for the start of another escape.
                i += (i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) < 0x80) ? 2 : 1;
            }
            continue;
        }
        if (const qsizetype length = utf8SequenceLength(bytes, i)) {
            i += length;
            continue;
        }
        replace(i, 1, replacement);
        ++i;
    }
    if (!mended)
        return std::nullopt;
    out.append(bytes.constData() + copiedUpTo, bytes.size() - copiedUpTo);
    return out;
}

Json parseJsonMendingText(const QByteArray& bytes, bool* mended)
{
    const auto text = mendedJsonText(bytes);
    if (mended)
        *mended = text.has_value();
    return parseJson(text ? *text : bytes);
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
