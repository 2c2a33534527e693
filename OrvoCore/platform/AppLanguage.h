#pragma once

#include "platform/RawEnum.h"

#include <QString>

namespace orvo {

class UserDefaults;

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

// The standard-defaults preference that holds the user's pick of interface language, as a
// one-element list of its code. It takes effect at the next launch (StringTables::base()).
inline constexpr const char* kAppleLanguagesPreferenceKey = "AppleLanguages";

// Stores the user's pick in the given defaults (the standard ones when null): the code as a
// one-element list, or no preference at all for `system`.
void storePreferredInterfaceLanguage(AppLanguage language, UserDefaults* defaults = nullptr);

} // namespace orvo
