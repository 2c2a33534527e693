#include "platform/Json.h"

#include <QRegularExpression>

#include <cmath>

namespace orvo {

Json parseJson(const QByteArray& bytes)
{
    try {
        return Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const nlohmann::json::exception& e) {
        throw DecodingError(std::string("malformed JSON: ") + e.what());
    }
}

std::optional<Json> tryParseJson(const QByteArray& bytes)
{
    Json value = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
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
