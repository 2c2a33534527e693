#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvo {

// Enumerations with string raw values specialise RawEnumTraits with their case table, in declaration
// order; rawValue, fromRawValue and allCases follow from it. Every use goes through rawEnumCases(),
// so a table that leaves out a case, or lists the cases in another order, does not compile.
template <typename E>
struct RawEnumTraits;

template <typename E>
concept RawEnum = requires { RawEnumTraits<E>::cases; };

namespace rawenum {

// Whether V names an enumerator: gcc and clang spell a value that names none as a cast, "(E)3",
// in a function's signature.
template <auto V>
constexpr bool namesEnumerator()
{
    constexpr std::string_view signature = __PRETTY_FUNCTION__;
    constexpr auto at = signature.rfind("V = ");
    static_assert(at != std::string_view::npos, "this compiler spells template arguments in another way");
    return signature[at + 4] != '(';
}

// The cases in declaration order from the first (the enumerations number theirs implicitly), and
// no enumerator after the last.
template <RawEnum E>
constexpr bool listsEveryCase()
{
    constexpr const auto& cases = RawEnumTraits<E>::cases;
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (static_cast<std::size_t>(static_cast<std::underlying_type_t<E>>(cases[i].first)) != i)
            return false;
    return !namesEnumerator<static_cast<E>(cases.size())>();
}

} // namespace rawenum

template <RawEnum E>
constexpr const auto& rawEnumCases()
{
    static_assert(rawenum::listsEveryCase<E>(),
                  "the RawEnumTraits table leaves out a case of its enumeration, or lists its cases out of declaration order");
    return RawEnumTraits<E>::cases;
}

template <RawEnum E>
QString rawValue(E value)
{
    for (const auto& [c, raw] : rawEnumCases<E>())
        if (c == value)
            return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
    return {};
}

template <RawEnum E>
std::string_view rawValueView(E value)
{
    for (const auto& [c, raw] : rawEnumCases<E>())
        if (c == value)
            return raw;
    return {};
}

// Exact, case-sensitive match against the raw values.
template <RawEnum E>
std::optional<E> fromRawValue(std::string_view raw)
{
    for (const auto& [c, r] : rawEnumCases<E>())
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
    for (const auto& [c, raw] : rawEnumCases<E>())
        result.push_back(c);
    return result;
}

} // namespace orvo
