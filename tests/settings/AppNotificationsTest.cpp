/*
 * Guards the text of the notification names. Each constant is listed beside its member name as a
 * literal, and the expected text is worked out from that literal by raising its first letter.
 */
#include "settings/AppNotifications.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace orvo;

TEST(AppNotifications, NamesAreTheirMembersCapitalisedExceptThePopover)
{
    namespace N = AppNotifications;
    // Nothing enumerates the namespace, so a new constant is covered only once it has a row here.
    // For example, sceneDidSwitch must hold SceneDidSwitch.
    const std::vector<std::pair<const char*, const QString*>> members{
        {"quitAllRequested", &N::quitAllRequested},
        {"activateSceneRequest", &N::activateSceneRequest},
        {"switchSettingsTab", &N::switchSettingsTab},
        {"showSettingsWindow", &N::showSettingsWindow},
        {"showOnboardingWindow", &N::showOnboardingWindow},
        {"showAboutWindow", &N::showAboutWindow},
        {"appLanguageDidChange", &N::appLanguageDidChange},
        {"showActivityHistoryNotClosed", &N::showActivityHistoryNotClosed},
        {"filterActivityHistoryNotClosed", &N::filterActivityHistoryNotClosed},
        {"forceQuitFromFailureNotification", &N::forceQuitFromFailureNotification},
        {"showSettingsMigration", &N::showSettingsMigration},
        {"sceneDidSwitch", &N::sceneDidSwitch},
    };
    for (const auto& [member, name] : members) {
        QString expected = QString::fromLatin1(member);
        expected[0] = expected[0].toUpper();
        EXPECT_EQ(*name, expected);
    }
    // Outside the table because the rule above would demand a bare ShowPopover, without the
    // prefix.
    EXPECT_EQ(N::showPopover, "com.brumix.lumbra.ShowPopover");
}
