// The Privacy & Notifications tab's bridge: when it reads the states, its follow-up run on the
// scheduler, the helper installation, and the notification switches in the settings file.
#include "settingswindow/PrivacySettingsBridge.h"

#include "appcore/AppState.h"
#include "platform/UserDefaults.h"
#include "settings/UserSettings.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The system's answers come from plain fields and parked callbacks, so a test decides what each
// read finds and when a question or an installation is answered.
class PrivacySettingsBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppState::resetShared();
        settings = std::make_shared<UserSettings>();
        settings->attach(defaults);
        AppState::shared().useSettings(settings);
    }
    void TearDown() override { AppState::resetShared(); }

    PrivacySettingsBridge::System system()
    {
        PrivacySettingsBridge::System s;
        // Looks at the field on each call, so a later change to `trusted` shows at the next
        // refresh. The counter tells how many reads there were.
        s.accessibilityTrusted = [this] {
            ++accessibilityReads;
            return trusted;
        };
        s.helperInstalled = [this] { return helperInstalled; };
        s.askNotifications = [this](std::function<void(bool)> answer) { pendingNotificationAnswers.push_back(std::move(answer)); };
        // The answer carries the reason for a failure, or nothing on success. One slot is enough
        // as long as the bridge runs a single installation at a time, which `installs` checks.
        s.installHelper = [this](std::function<void(std::optional<QString>)> answer) {
            ++installs;
            pendingInstall = std::move(answer);
        };
        s.whyHelperCannotInstall = [this] { return helperBlocked; };
        return s;
    }
    // Moves the clock first, so that a waiting save is written. Without stored or readable data
    // the default flags come back, so only a flag that differs from its default proves a save.
    UserSettings::NotificationSettings storedFlags()
    {
        scheduler.advance(10);
        const auto data = defaults->data(QString::fromLatin1(UserSettings::kUserDefaultsKey));
        const auto decoded = data ? UserSettings::decoded(*data) : nullptr;
        return decoded ? decoded->notificationSettings.get() : UserSettings::NotificationSettings{};
    }

    test::ManualScheduler scheduler;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>();
    std::shared_ptr<UserSettings> settings;
    bool trusted = false;
    bool helperInstalled = false;
    int accessibilityReads = 0;
    std::vector<std::function<void(bool)>> pendingNotificationAnswers;
    std::function<void(std::optional<QString>)> pendingInstall;
    int installs = 0;
    std::optional<QString> helperBlocked;
};

TEST_F(PrivacySettingsBridgeTest, ReadsOnAppearingAndTheNotificationAnswerArrivesLater)
{
    trusted = true;
    PrivacySettingsBridge bridge(AppState::shared().settings, system());
    int changed = 0;
    QObject::connect(&bridge, &PrivacySettingsBridge::valuesChanged, [&] { ++changed; });
    bridge.appeared();
    EXPECT_EQ(bridge.values().value("accessibilityGranted"), true);
    // Still false because the question is open; accessibility was answered within the call.
    EXPECT_EQ(bridge.values().value("notificationsGranted"), false);
    ASSERT_EQ(pendingNotificationAnswers.size(), 1u);
    pendingNotificationAnswers.back()(true);
    EXPECT_EQ(bridge.values().value("notificationsGranted"), true);
    // One for the reads on appearing, one for the late answer.
    EXPECT_EQ(changed, 2);

    // A refresh that finds nothing new announces nothing.
    bridge.becameActive();
    pendingNotificationAnswers.back()(true);
    EXPECT_EQ(changed, 2);
}

TEST_F(PrivacySettingsBridgeTest, AFollowUpRunReadsEverySecondEightTimesAndANewActionRestartsIt)
{
    PrivacySettingsBridge bridge(AppState::shared().settings, system());
    bridge.appeared();
    bridge.requestAccessibility();
    EXPECT_EQ(bridge.remainingFollowUpRefreshes(), 8);
    // Reads fall at 1, 2 and 3 seconds. The field changes at 2.5, so the third read finds it, and
    // 8 - 3 leaves 5.
    scheduler.advance(2.5);
    trusted = true; // a window manager came up
    scheduler.advance(0.5);
    EXPECT_EQ(bridge.values().value("accessibilityGranted"), true);
    EXPECT_EQ(bridge.remainingFollowUpRefreshes(), 5);

    // Another action a second later: one timer, the count back at eight, ending eight seconds on.
    bridge.openNotifications();
    EXPECT_EQ(bridge.remainingFollowUpRefreshes(), 8);
    // Taken after the action, so a read that the action makes itself is not counted.
    const int before = accessibilityReads;
    // Seven reads are done at 7.9 seconds and the eighth is due at 8. A timer left over from the
    // first run would push the count above eight.
    scheduler.advance(7.9);
    EXPECT_TRUE(bridge.isFollowUpRunning());
    scheduler.advance(0.2);
    EXPECT_FALSE(bridge.isFollowUpRunning());
    EXPECT_EQ(accessibilityReads - before, 8);
    scheduler.advance(5);
    EXPECT_EQ(accessibilityReads - before, 8);
}

TEST_F(PrivacySettingsBridgeTest, LeavingTheTabStopsTheRunAndAFailedInstallationSaysWhy)
{
    PrivacySettingsBridge bridge(AppState::shared().settings, system());
    bridge.appeared();
    bridge.requestAccessibility();
    scheduler.advance(1);
    bridge.disappeared();
    EXPECT_FALSE(bridge.isFollowUpRunning());
    EXPECT_EQ(bridge.remainingFollowUpRefreshes(), 0);

    bridge.appeared();
    EXPECT_EQ(bridge.values().value("helperInstallable"), true);
    bridge.installHelper();
    ASSERT_TRUE(pendingInstall);
    EXPECT_EQ(bridge.values().value("helperInstalling"), true);
    bridge.installHelper(); // pressed again while it runs: one installation
    EXPECT_EQ(installs, 1);
    // The slot is emptied before the answer runs, so a later exchange can only meet the callback
    // of a later installation. A failure starts no follow-up run.
    std::exchange(pendingInstall, nullptr)(QStringLiteral("Authorization failed")); // the administrator prompt was dismissed
    EXPECT_FALSE(bridge.isFollowUpRunning());
    EXPECT_EQ(bridge.values().value("helperToolInstalled"), false);
    EXPECT_EQ(bridge.values().value("helperInstalling"), false);
    EXPECT_EQ(bridge.values().value("helperNote"), QStringLiteral("Install Failed: Authorization failed"));

    bridge.installHelper();
    EXPECT_EQ(bridge.values().value("helperNote"), QString()) << "a new try clears the old reason";
    // Set before the answer, so that a read made on success finds the helper in place. Success,
    // unlike failure, starts the follow-up run.
    helperInstalled = true;
    std::exchange(pendingInstall, nullptr)(std::nullopt);
    EXPECT_EQ(bridge.values().value("helperToolInstalled"), true);
    EXPECT_EQ(bridge.values().value("helperNote"), QString());
    EXPECT_TRUE(bridge.isFollowUpRunning());
}

// Without pkexec or the helper's installer nothing could start: the row offers no installation and
// says why, and a click from a row drawn before that was known starts nothing.
TEST_F(PrivacySettingsBridgeTest, WhereNoInstallationCanStartTheRowSaysWhyInsteadOfOfferingOne)
{
    PrivacySettingsBridge bridge(AppState::shared().settings, system());
    bridge.appeared();
    EXPECT_EQ(bridge.values().value("helperInstallable"), true);
    // Blocked only after the row was drawn as installable. The click has to ask again, and it
    // updates the row instead of starting an installation.
    helperBlocked = QStringLiteral("pkexec is not installed");
    bridge.installHelper();
    EXPECT_EQ(installs, 0);
    EXPECT_EQ(bridge.values().value("helperInstallable"), false);
    EXPECT_EQ(bridge.values().value("helperNote"), QStringLiteral("pkexec is not installed"));

    // Installed by other means: nothing stands in the way of what is already there.
    helperInstalled = true;
    // `helperBlocked` is still set, yet the note goes: an installed helper outranks the reason it
    // could not be installed.
    bridge.becameActive();
    EXPECT_EQ(bridge.values().value("helperToolInstalled"), true);
    EXPECT_EQ(bridge.values().value("helperNote"), QString());
}

TEST_F(PrivacySettingsBridgeTest, ASwitchChangesOnlyItsOwnFlagInTheSettingsFile)
{
    PrivacySettingsBridge bridge(AppState::shared().settings, system());
    bridge.setValue("notifyQuitFailed", false);
    // Refused: not a switch, or not a Bool.
    bridge.setValue("accessibilityGranted", true);
    // As a QVariant, the text "false" and the number 0 would both convert to false. They are
    // refused by type, so both flags stay true.
    bridge.setValue("notifySystemEvents", "false");
    bridge.setValue("notifySmartSuggestions", 0);
    const auto flags = storedFlags();
    EXPECT_FALSE(flags.notifyQuitFailed);
    EXPECT_TRUE(flags.notifyInstallerEjected);
    EXPECT_TRUE(flags.notifySystemEvents);
    EXPECT_TRUE(flags.notifySmartSuggestions);
    EXPECT_EQ(bridge.values().value("notifyQuitFailed"), false);
    EXPECT_EQ(bridge.values().value("accessibilityGranted"), false);
}

} // namespace
} // namespace orvo
