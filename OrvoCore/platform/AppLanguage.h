#pragma once

#include "platform/RawEnum.h"

#include <QString>

namespace orvo {

// The twelve interface languages; the raw value is the language code.
enum class AppLanguage { system, english, chinese, chineseTraditional, japanese, german, french, korean, spanish, portuguese, russian, italian };

template <>
struct RawEnumTraits<AppLanguage> {
    using E = AppLanguage;
    static constexpr std::array<std::pair<E, std::string_view>, 12> cases{{
        {E::system, "system"},
        {E::english, "en"},
        {E::chinese, "zh-Hans"},
        {E::chineseTraditional, "zh-Hant"},
        {E::japanese, "ja"},
        {E::german, "de"},
        {E::french, "fr"},
        {E::korean, "ko"},
        {E::spanish, "es"},
        {E::portuguese, "pt"},
        {E::russian, "ru"},
        {E::italian, "it"},
    }};
};

// Each language's own name; not localized.
QString label(AppLanguage language);

} // namespace orvo
