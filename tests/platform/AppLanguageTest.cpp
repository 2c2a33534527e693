/*
 * Pins how a language maps to its code, its label and its JSON form, and what picking one writes
 * to or removes from the user defaults.
 */
#include "platform/AppLanguage.h"
#include "platform/Json.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

using namespace orvo;

TEST(AppLanguage, RawValuesAreExactCodes)
{
    EXPECT_EQ(fromRawValue<AppLanguage>(QStringLiteral("zh-Hans")), AppLanguage::chinese);
    // Letter case counts, and a miss gives no value instead of falling back to `system`.
    EXPECT_EQ(fromRawValue<AppLanguage>(QStringLiteral("zh-hans")), std::nullopt);
    EXPECT_EQ(fromRawValue<AppLanguage>(QStringLiteral("EN")), std::nullopt);
    EXPECT_EQ(fromRawValue<AppLanguage>(QStringLiteral("")), std::nullopt);
    EXPECT_EQ(label(AppLanguage::system), "Follow System");
    EXPECT_EQ(label(AppLanguage::chineseTraditional), "繁體中文");

    EXPECT_EQ(encodeJson(AppLanguage::chineseTraditional), Json("zh-Hant"));
    EXPECT_EQ(decodeJson<AppLanguage>(Json("it")), AppLanguage::italian);
    EXPECT_THROW(decodeJson<AppLanguage>(Json("nl")), DecodingError);
}

TEST(AppLanguage, PickIsStoredAsAOneElementListAndSystemRemovesIt)
{
    UserDefaults defaults;
    storePreferredInterfaceLanguage(AppLanguage::korean, &defaults);
    EXPECT_EQ(defaults.value(QStringLiteral("AppleLanguages")), Json::array({"ko"}));
    // Follows a stored pick on purpose: the key exists, so its absence afterwards shows a removal.
    storePreferredInterfaceLanguage(AppLanguage::system, &defaults);
    EXPECT_FALSE(defaults.contains(QStringLiteral("AppleLanguages")));
}
