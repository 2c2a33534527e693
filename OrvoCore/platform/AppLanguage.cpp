/*
 * Gives each interface language the name shown for it and saves the user's pick, where following
 * the system is stored as the absence of a preference rather than as a value.
 */
#include "platform/AppLanguage.h"

#include "platform/Json.h"
#include "platform/UserDefaults.h"

namespace orvo {

QString label(AppLanguage language)
{
    switch (language) {
    case AppLanguage::system: return QStringLiteral("Follow System");
    case AppLanguage::english: return QStringLiteral("English");
    case AppLanguage::chinese: return QStringLiteral("简体中文");
    case AppLanguage::chineseTraditional: return QStringLiteral("繁體中文");
    case AppLanguage::japanese: return QStringLiteral("日本語");
    case AppLanguage::german: return QStringLiteral("Deutsch");
    case AppLanguage::french: return QStringLiteral("Français");
    case AppLanguage::korean: return QStringLiteral("한국어");
    case AppLanguage::spanish: return QStringLiteral("Español");
    case AppLanguage::portuguese: return QStringLiteral("Português");
    case AppLanguage::russian: return QStringLiteral("Русский");
    case AppLanguage::italian: return QStringLiteral("Italiano");
    }
    // Reached only by a value outside the enumerators; the caller gets a null string.
    return {};
}

void storePreferredInterfaceLanguage(AppLanguage language, UserDefaults* defaults)
{
    // Owns the standard defaults until the function returns, so the raw pointer taken from it
    // stays valid while the preference is written.
    std::shared_ptr<UserDefaults> standard;
    if (!defaults) {
        standard = UserDefaults::standard();
        defaults = standard.get();
    }
    if (!defaults)
        return;
    const QString key = QString::fromLatin1(kAppleLanguagesPreferenceKey);
    if (language == AppLanguage::system)
        defaults->remove(key);
    else
        defaults->setValue(key, Json::array({std::string(rawValueView(language))}));
}

} // namespace orvo
