#include "settings/UserSettings.h"

#include "platform/PerformanceDiagnostics.h"
#include "platform/UserDefaults.h"
#include "portability/CloudSyncManager.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

using namespace orvo;

namespace {

class UserSettingsEffects : public ::testing::Test {
protected:
    void SetUp() override
    {
        PerformanceDiagnostics::shared().setEnabled(false);
        syncSubscription = CloudSyncManager::shared().isSyncEnabled.subscribe([this](const bool& value) { syncSwitches.push_back(value); });
    }
    void TearDown() override
    {
        syncSubscription.reset();
        PerformanceDiagnostics::shared().setEnabled(false);
        CloudSyncManager::shared().setSyncEnabled(false);
    }

    std::unique_ptr<UserSettings> liveSettings()
    {
        auto s = std::make_unique<UserSettings>();
        s->attach(store);
        return s;
    }

    QStringList dockLines() const { return logs.messages(QStringLiteral("UserSettings")).filter(QStringLiteral("[dock_windowless] setting changed")); }

    test::ManualScheduler sched;
    std::shared_ptr<UserDefaults> store = std::make_shared<UserDefaults>();
    test::LogCapture logs;
    std::vector<bool> syncSwitches;
    Subscription syncSubscription;
};

} // namespace

TEST_F(UserSettingsEffects, DockWindowlessLogsOnlyRealChanges)
{
    auto s = liveSettings();
    s->enableDockWindowlessAutoQuit = false;
    EXPECT_TRUE(dockLines().isEmpty());
    s->enableDockWindowlessAutoQuit = true;
    s->enableDockWindowlessAutoQuit = true;
    s->dockAutoQuitExclusions = {};
    s->enableDockWindowlessAutoQuit.modify([](bool& on) { on = !on; });
    const auto defaults = QString::number(UserSettings::defaultDockAutoQuitExclusions().size());
    EXPECT_EQ(dockLines(), (QStringList{"[dock_windowless] setting changed: enabled=true, exclusions=" + defaults,
                                        "[dock_windowless] setting changed: enabled=false, exclusions=0"}));
}

TEST_F(UserSettingsEffects, DiagnosticsFollowEveryWriteOfALiveObject)
{
    auto s = liveSettings();
    s->enablePerformanceDiagnostics = true;
    EXPECT_TRUE(PerformanceDiagnostics::shared().isEnabled());
    // Switched off behind the settings' back, a write of the same value switches it on again.
    PerformanceDiagnostics::shared().setEnabled(false);
    s->enablePerformanceDiagnostics = true;
    EXPECT_TRUE(PerformanceDiagnostics::shared().isEnabled());
    s->enablePerformanceDiagnostics = false;
    EXPECT_FALSE(PerformanceDiagnostics::shared().isEnabled());
}

TEST_F(UserSettingsEffects, CloudSyncSwitchRunsLaterAndReadsTheValueThen)
{
    auto s = liveSettings();
    std::vector<bool> pendingWhenRun;
    auto probe = CloudSyncManager::shared().isSyncEnabled.subscribe([&](const bool&) { pendingWhenRun.push_back(s->hasPendingSave()); });

    s->enableCloudSync = true;
    EXPECT_TRUE(syncSwitches.empty()) << "the switch never runs inside the write";
    s->enableCloudSync = false;
    sched.runPending();
    EXPECT_EQ(syncSwitches, (std::vector<bool>{false, false}));
    EXPECT_EQ(pendingWhenRun, (std::vector<bool>{true, true})) << "the save of the same write is requested first";

    syncSwitches.clear();
    s->enableCloudSync = false; // same value: a save, no switch
    sched.advance(1);
    EXPECT_TRUE(syncSwitches.empty());
}

TEST_F(UserSettingsEffects, CloudSyncSwitchOfAGoneObjectDoesNothing)
{
    auto s = liveSettings();
    s->enableCloudSync = true;
    s.reset();
    sched.advance(1);
    EXPECT_TRUE(syncSwitches.empty());
    EXPECT_FALSE(store->contains(QStringLiteral("userSettings")));
}

TEST_F(UserSettingsEffects, SaveRequestingFields)
{
    struct Case {
        const char* name;
        std::function<void(UserSettings&)> write;
        bool requestsSave;
    };
    const std::vector<Case> cases{
        {"advanced detection unchanged", [](UserSettings& s) { s.enableAdvancedProcessDetection = false; }, false},
        {"advanced detection changed", [](UserSettings& s) { s.enableAdvancedProcessDetection = true; }, true},
        {"follow mouse unchanged", [](UserSettings& s) { s.windowHUDFollowMouse = false; }, true},
        {"cloud sync unchanged", [](UserSettings& s) { s.enableCloudSync = false; }, true},
        {"one rule changed", [](UserSettings& s) {
             s.appConfigs.modify([](auto& m) { m[QStringLiteral("a")] = AppConfig(QStringLiteral("a"), QStringLiteral("A")); });
         }, true},
        {"plain field", [](UserSettings& s) { s.quitTimeout = 5; }, false},
        {"list field", [](UserSettings& s) { s.whitelist = {}; }, false},
    };
    for (const auto& c : cases) {
        auto s = liveSettings();
        c.write(*s);
        EXPECT_EQ(s->hasPendingSave(), c.requestsSave) << c.name;
        sched.advance(0.2);
        EXPECT_EQ(store->contains(QStringLiteral("userSettings")), c.requestsSave) << c.name;
        store->remove(QStringLiteral("userSettings"));
    }
}

TEST_F(UserSettingsEffects, DetachedObjectsRunNoEffects)
{
    UserSettings s;
    s.enableDockWindowlessAutoQuit = true;
    s.enablePerformanceDiagnostics = true;
    s.enableCloudSync = true;
    s.enableAdvancedProcessDetection = true;
    s.windowHUDFollowMouse = true;
    s.appConfigs = {{QStringLiteral("a"), AppConfig(QStringLiteral("a"), QStringLiteral("A"))}};
    s.save();
    s.flush();
    EXPECT_FALSE(s.hasPendingSave());
    EXPECT_EQ(sched.pendingCount(), 0u);
    EXPECT_TRUE(dockLines().isEmpty());
    EXPECT_FALSE(PerformanceDiagnostics::shared().isEnabled());
    sched.advance(1);
    EXPECT_TRUE(syncSwitches.empty());
}

TEST_F(UserSettingsEffects, DecodingForTheStoreRunsTheEffectsInDocumentOrder)
{
    const QByteArray document = R"({"enableDockWindowlessAutoQuit":true,"enablePerformanceDiagnostics":true,
                                    "dockAutoQuitExclusions":["a","b","c","d"],"enableCloudSync":true})";
    auto s = UserSettings::decoded(document, store);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->isLive());
    const auto defaults = QString::number(UserSettings::defaultDockAutoQuitExclusions().size());
    EXPECT_EQ(dockLines(), QStringList{"[dock_windowless] setting changed: enabled=true, exclusions=" + defaults})
        << "the exclusions are decoded after the switch";
    EXPECT_TRUE(PerformanceDiagnostics::shared().isEnabled());
    EXPECT_TRUE(s->hasPendingSave());
    sched.advance(0.2);
    EXPECT_EQ(syncSwitches, std::vector<bool>{true});
    const auto written = store->data(QStringLiteral("userSettings"));
    ASSERT_TRUE(written) << "a decoded document is written back";
    const Json stored = parseJson(*written);
    EXPECT_EQ(stored["dockAutoQuitExclusions"], Json::parse(R"(["a","b","c","d"])"));
    EXPECT_EQ(stored["enableCloudSync"], true);
}

TEST_F(UserSettingsEffects, StoredCloudSyncOffStartsNoSwitch)
{
    auto s = UserSettings::decoded(R"({"enableCloudSync":false})", store);
    ASSERT_TRUE(s);
    sched.advance(1);
    EXPECT_TRUE(syncSwitches.empty());
}

TEST_F(UserSettingsEffects, DecodingADocumentForAnyOtherUseRunsNoEffects)
{
    const QByteArray document = R"({"enableDockWindowlessAutoQuit":true,"enablePerformanceDiagnostics":true,"enableCloudSync":true})";
    auto backup = UserSettings::decoded(document);
    ASSERT_TRUE(backup);
    EXPECT_FALSE(backup->isLive());
    EXPECT_TRUE(backup->enableCloudSync.get());
    EXPECT_TRUE(dockLines().isEmpty());
    EXPECT_FALSE(PerformanceDiagnostics::shared().isEnabled());
    EXPECT_EQ(sched.pendingCount(), 0u);
    sched.advance(1);
    EXPECT_TRUE(syncSwitches.empty());
}

TEST_F(UserSettingsEffects, ARejectedDocumentLeavesNoEffectBehind)
{
    const QByteArray document = R"({"enableDockWindowlessAutoQuit":true,"enablePerformanceDiagnostics":true,"enableCloudSync":true,
                                    "appConfigs":{"x":{"bundleIdentifier":5}}})";
    EXPECT_FALSE(UserSettings::decoded(document, store));
    EXPECT_TRUE(dockLines().isEmpty());
    EXPECT_FALSE(PerformanceDiagnostics::shared().isEnabled());
    sched.advance(1);
    EXPECT_TRUE(syncSwitches.empty());
    EXPECT_FALSE(store->contains(QStringLiteral("userSettings")));
}
