#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo {

// Enumerations with string raw values specialise RawEnumTraits with their case table, in declaration
// order; rawValue, fromRawValue and allCases follow from it.
template <typename E>
struct RawEnumTraits;

template <typename E>
concept RawEnum = requires { RawEnumTraits<E>::cases; };

template <RawEnum E>
QString rawValue(E value)
{
    for (const auto& [c, raw] : RawEnumTraits<E>::cases)
        if (c == value)
            return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
    return {};
}

template <RawEnum E>
std::string_view rawValueView(E value)
{
    for (const auto& [c, raw] : RawEnumTraits<E>::cases)
        if (c == value)
            return raw;
    return {};
}

// Exact, case-sensitive match against the raw values.
template <RawEnum E>
std::optional<E> fromRawValue(std::string_view raw)
{
    for (const auto& [c, r] : RawEnumTraits<E>::cases)
        if (r == raw)
            return c;
    return std::nullopt;
}

template <RawEnum E>
std::optional<E> fromRawValue(const QString& raw)
{
    const QByteArray utf8 = raw.toUtf8();
    return fromRawValue<E>(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

template <RawEnum E>
std::vector<E> allCases()
{
    std::vector<E> result;
    for (const auto& [c, raw] : RawEnumTraits<E>::cases)
        result.push_back(c);
    return result;
}

} // namespace orvo
