/*
 * Checks both directions between the general settings and their view: setters write to the live
 * settings object at once and to the store after a delay, and a change in the settings comes back
 * as one signal for the property concerned. The fixture keeps a store of its own and a clock moved
 * by hand, so a delayed save happens on demand. NotifyLog collects the values read inside the
 * signal handlers, which shows both how often a signal came and whether the new value was already
 * readable. The later cases replace the settings object under a living bridge, which follows
 * AppState unless it is given another field.
 */
#include "settingswindow/GeneralSettingsBridge.h"

#include "appcore/AppState.h"
#include "platform/AppLanguage.h"
#include "platform/UserDefaults.h"
#include "settings/UserSettings.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace orvo {
namespace {

// Counts each NOTIFY signal and records what a QML binding would read back while handling it.
struct NotifyLog {
    // The handlers hold the log and the bridge by reference and stay connected until the bridge is
    // destroyed, so the bridge must emit nothing once the log is gone.
    explicit NotifyLog(GeneralSettingsBridge& bridge)
    {
        QObject::connect(&bridge, &GeneralSettingsBridge::quitTimeoutChanged, [&] { timeouts.push_back(bridge.quitTimeout()); });
        QObject::connect(&bridge, &GeneralSettingsBridge::enableAutoQuitChanged, [&] { autoQuit.push_back(bridge.enableAutoQuit()); });
        QObject::connect(&bridge, &GeneralSettingsBridge::appLanguageChanged, [&] { languages.push_back(bridge.appLanguage()); });
    }
    std::vector<double> timeouts;
    std::vector<bool> autoQuit;
    std::vector<QString> languages;
};

class GeneralSettingsBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { AppState::resetShared(); }
    void TearDown() override { AppState::resetShared(); }

    std::shared_ptr<UserSettings> liveSettings()
    {
        auto settings = std::make_shared<UserSettings>();
        settings->attach(defaults);
        return settings;
    }
    // Null when nothing has been saved yet or the data does not decode, so callers check it before
    // use.
    std::unique_ptr<UserSettings> stored() const
    {
        const auto data = defaults->data(QString::fromLatin1(UserSettings::kUserDefaultsKey));
        return data ? UserSettings::decoded(*data) : nullptr;
    }

    test::ManualScheduler scheduler;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>();
};

TEST_F(GeneralSettingsBridgeTest, ReadsTheLiveSettingsAndItsSettersWriteAndSave)
{
    auto settings = liveSettings();
    settings->quitTimeout = 300.0;
    settings->enableAutoQuit = false;
    settings->appLanguage = AppLanguage::german;
    AppState::shared().useSettings(settings);
    GeneralSettingsBridge bridge;
    EXPECT_EQ(bridge.quitTimeout(), 300.0);
    EXPECT_FALSE(bridge.enableAutoQuit());
    EXPECT_EQ(bridge.appLanguage(), QStringLiteral("de"));
    // Nothing is in the store before the setters run, so what is read back below was written after
    // this point.
    ASSERT_FALSE(stored());

    bridge.setQuitTimeout(1200.0);
    bridge.setEnableAutoQuit(true);
    bridge.setAppLanguage(QStringLiteral("zh-Hant"));
    // The live object changes at once, the store only when the clock moves.
    EXPECT_EQ(settings->quitTimeout.get(), 1200.0);
    EXPECT_TRUE(settings->enableAutoQuit.get());
    EXPECT_EQ(settings->appLanguage.get(), AppLanguage::chineseTraditional);

    scheduler.advance(1);
    const auto saved = stored();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->quitTimeout.get(), 1200.0);
    EXPECT_TRUE(saved->enableAutoQuit.get());
    EXPECT_EQ(saved->appLanguage.get(), AppLanguage::chineseTraditional);
}

TEST_F(GeneralSettingsBridgeTest, WritesThatChangeNothingNeitherSaveNorNotify)
{
    auto settings = liveSettings();
    AppState::shared().useSettings(settings);
    GeneralSettingsBridge bridge;
    NotifyLog log(bridge);

    bridge.setQuitTimeout(settings->quitTimeout.get());
    bridge.setEnableAutoQuit(settings->enableAutoQuit.get());
    bridge.setAppLanguage(rawValue(settings->appLanguage.get()));
    // Languages are matched by exact spelling: "EN" is refused like "xx" and the empty string, and
    // the language stays `system`.
    for (const QString& unknown : {QStringLiteral("xx"), QStringLiteral("EN"), QString()})
        bridge.setAppLanguage(unknown);
    EXPECT_FALSE(settings->hasPendingSave());
    EXPECT_EQ(settings->appLanguage.get(), AppLanguage::system);

    // The model writing the value it already holds is still a write; the view hears nothing of it.
    settings->quitTimeout = settings->quitTimeout.get();
    settings->enableAutoQuit = settings->enableAutoQuit.get();
    settings->appLanguage = settings->appLanguage.get();
    EXPECT_TRUE(log.timeouts.empty());
    EXPECT_TRUE(log.autoQuit.empty());
    EXPECT_TRUE(log.languages.empty());
}

TEST_F(GeneralSettingsBridgeTest, EachChangeNotifiesItsOwnPropertyOnceWithTheNewValueReadable)
{
    auto settings = liveSettings();
    AppState::shared().useSettings(settings);
    GeneralSettingsBridge bridge;
    NotifyLog log(bridge);

    settings->quitTimeout = 60.0;
    EXPECT_EQ(log.timeouts, std::vector<double>{60.0});
    EXPECT_TRUE(log.autoQuit.empty());
    EXPECT_TRUE(log.languages.empty());

    // Auto-quit starts as true, so this flips it to false. A change made in place has to notify
    // just as an assignment does.
    settings->enableAutoQuit.modify([](bool& on) { on = !on; });
    bridge.setAppLanguage(QStringLiteral("ja"));
    bridge.setQuitTimeout(90.0);
    EXPECT_EQ(log.timeouts, (std::vector<double>{60.0, 90.0}));
    EXPECT_EQ(log.autoQuit, std::vector<bool>{false});
    EXPECT_EQ(log.languages, std::vector<QString>{QStringLiteral("ja")});
}

TEST_F(GeneralSettingsBridgeTest, FollowsTheSettingsObjectWhenAppStateReplacesIt)
{
    // Built before any settings exist, as a view may be.
    GeneralSettingsBridge bridge;
    NotifyLog log(bridge);
    EXPECT_EQ(bridge.quitTimeout(), 0.0);
    bridge.setQuitTimeout(10.0); // goes nowhere, and must not crash

    auto first = liveSettings();
    AppState::shared().useSettings(first);
    // The bridge read 0.0 while there were no settings; the new object brings its default of 900,
    // and each property is announced once.
    EXPECT_EQ(log.timeouts, std::vector<double>{900.0});
    EXPECT_EQ(log.autoQuit, std::vector<bool>{true});
    EXPECT_EQ(log.languages, std::vector<QString>{QStringLiteral("system")});

    // Only what differs between the two objects is announced.
    auto second = liveSettings();
    // 120 against 900 is the one difference, so the other two logs stay at one entry.
    second->quitTimeout = 120.0;
    AppState::shared().useSettings(second);
    EXPECT_EQ(log.timeouts, (std::vector<double>{900.0, 120.0}));
    EXPECT_EQ(log.autoQuit.size(), 1u);
    EXPECT_EQ(log.languages.size(), 1u);

    // The replaced object no longer reaches the view, and the view writes to the new one only.
    first->quitTimeout = 5.0;
    first->appLanguage = AppLanguage::french;
    EXPECT_EQ(log.timeouts.size(), 2u);
    EXPECT_EQ(log.languages.size(), 1u);
    bridge.setEnableAutoQuit(false);
    EXPECT_FALSE(second->enableAutoQuit.get());
    EXPECT_TRUE(first->enableAutoQuit.get());
    second->appLanguage = AppLanguage::korean;
    EXPECT_EQ(log.languages.back(), QStringLiteral("ko"));

    // Once the old object is gone, its subscriptions must not be left dangling.
    first.reset();
    second->quitTimeout = 45.0;
    EXPECT_EQ(log.timeouts.back(), 45.0);
}

TEST_F(GeneralSettingsBridgeTest, FollowsAnInjectedSettingsField)
{
    // A Published field needs an owner that is an ObservableObject; this one holds its settings
    // apart from AppState.
    struct Holder : ObservableObject {
        Published<std::shared_ptr<UserSettings>> settings{*this, nullptr};
    } holder;
    holder.settings = liveSettings();
    GeneralSettingsBridge bridge(holder.settings);
    NotifyLog log(bridge);
    holder.settings.get()->quitTimeout = 30.0;
    // Were AppState followed too, its default of 900 would turn up in the log and in the getter.
    AppState::shared().useSettings(liveSettings()); // not the field this bridge follows
    EXPECT_EQ(log.timeouts, std::vector<double>{30.0});
    EXPECT_EQ(bridge.quitTimeout(), 30.0);
}

} // namespace
} // namespace orvo
