// The App Rules tab's bridge over live settings: what it stores, what it refuses, and what it shows.
#include "settingswindow/AppRuleFields.h"
#include "settingswindow/AppRulesBridge.h"

#include "appcore/AppState.h"
#include "platform/UserDefaults.h"
#include "processes/AppIconLoader.h"
#include "settings/UserSettings.h"
#include "support/ManualScheduler.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace orvo {
namespace {

class AppRulesBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppState::resetShared();
        settings = std::make_shared<UserSettings>();
        settings->attach(defaults);
        AppState::shared().useSettings(settings);
    }
    void TearDown() override
    {
        AppIconLoader::shared().finishPendingLoads();
        AppState::resetShared();
    }
    // The rules as the settings file holds them once the debounced write has run.
    std::map<QString, AppConfig> storedRules()
    {
        scheduler.advance(10);
        const auto data = defaults->data(QString::fromLatin1(UserSettings::kUserDefaultsKey));
        const auto decoded = data ? UserSettings::decoded(*data) : nullptr;
        return decoded ? decoded->appConfigs.get() : std::map<QString, AppConfig>{};
    }

    test::ManualScheduler scheduler;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>();
    std::shared_ptr<UserSettings> settings;
};

TEST_F(AppRulesBridgeTest, ARuleAddedAndEditedThroughTheBridgeIsInTheSettingsFile)
{
    AppRulesBridge bridge;
    bridge.addRule("org.example.Player", "Player", "Standard");
    EXPECT_EQ(bridge.selected(), ""); // adding does not select
    bridge.setSelected("org.example.Player");
    bridge.addCapability("media");
    bridge.setValue("customTimeoutEnabled", true);
    bridge.setValue("customTimeout", 1230.0); // 20.5 minutes: halves away from zero
    bridge.addCapability("network");
    bridge.setValue("downloadThreshold", 1048576.0);

    const auto rules = storedRules();
    ASSERT_EQ(rules.count("org.example.Player"), 1u);
    const AppConfig& rule = rules.at("org.example.Player");
    EXPECT_EQ(rule.name, "Player");
    EXPECT_TRUE(rule.enableAudioGuard);
    EXPECT_FALSE(rule.enableVideoGuard);
    EXPECT_EQ(rule.customTimeout, 1260.0);
    EXPECT_TRUE(rule.enableDownloadGuard);
    EXPECT_FALSE(rule.enableUploadGuard);
    EXPECT_EQ(rule.downloadThreshold, 1048576u);
    EXPECT_EQ(bridge.rule().value("customTimeout").toDouble(), 1260.0);
    EXPECT_TRUE(bridge.rule().value("has").toMap().value("media").toBool());
}

TEST_F(AppRulesBridgeTest, PresetsFillTheNewRule)
{
    AppRulesBridge bridge;
    bridge.addRule("org.mozilla.firefox", "Firefox", "Browser Mode");
    bridge.addRule("org.example.Tool", "Tool", "Browser Mode");
    bridge.addRule("org.example.Player", "Player", "Media Mode");
    bridge.addRule("org.example.Writer", "Writer", "Productivity Mode");
    bridge.addRule("org.example.Writer", "Other", "Media Mode"); // already has one: unchanged
    const auto& rules = settings->appConfigs.get();
    const AppConfig& browser = rules.at("org.mozilla.firefox");
    EXPECT_TRUE(browser.enableDownloadGuard);
    EXPECT_FALSE(browser.enableUploadGuard);
    EXPECT_TRUE(browser.enableWindowRules);
    EXPECT_EQ(browser.windowRuleStrategy, AppConfig::WindowRuleStrategy::closeIncognito);
    EXPECT_EQ(rules.at("org.example.Tool").windowRuleStrategy, AppConfig::WindowRuleStrategy::closeIdle);
    EXPECT_TRUE(rules.at("org.example.Player").enableAudioGuard && rules.at("org.example.Player").enableVideoGuard);
    AppConfig writer("org.example.Writer", "Writer");
    writer.customTimeout = 3600;
    EXPECT_EQ(rules.at("org.example.Writer"), writer);
}

// Bad numbers never reach the rule as they are.
TEST_F(AppRulesBridgeTest, BadTimeoutsAndThresholdsAreRefusedOrClamped)
{
    AppRulesBridge bridge;
    bridge.addRule("org.example.App", "App", "Standard");
    bridge.setSelected("org.example.App");
    bridge.setValue("customTimeoutEnabled", true);
    bridge.setValue("isInstant", true);
    bridge.addCapability("network");
    bridge.setValue("enableUploadGuard", true);
    bridge.setValue("uploadThreshold", 51200.0);

    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* key;
        QVariant value;
        QVariant expected; // what the rule then holds
    };
    const Case cases[] = {
        {"customTimeout", 0.0, 900.0},       {"customTimeout", -60.0, 900.0},     {"customTimeout", nan, 900.0},
        {"customTimeout", inf, 900.0},       {"customTimeout", 1e300, 7200.0},    {"customTimeout", 5.0, 60.0},
        {"customTimeout", "600", 60.0},      {"instantTimeout", 0.0, 15.0},       {"instantTimeout", -3.0, 15.0},
        {"instantTimeout", nan, 15.0},       {"instantTimeout", 1e12, 86400.0},   {"instantTimeout", 2.5, 2.5},
        {"uploadThreshold", 0.0, 51200.0},   {"uploadThreshold", -1.0, 51200.0},  {"uploadThreshold", inf, 51200.0},
        {"uploadThreshold", 1e30, double(kTrafficThresholdMaximum)},               {"uploadThreshold", QVariant::fromValue(nullptr), QVariant::fromValue(nullptr)},
        {"windowRuleStrategy", "closeNonWhitelisted", "none"}, // not one this application supports
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " <- " + c.value.toString().toStdString());
        bridge.setValue(c.key, c.value);
        EXPECT_EQ(bridge.rule().value(c.key), c.expected);
    }
    const AppConfig stored = storedRules().at("org.example.App");
    EXPECT_EQ(stored.instantTimeout, 2.5);
    EXPECT_FALSE(stored.uploadThreshold.has_value());
}

TEST_F(AppRulesBridgeTest, ListIsSortedByNameAndEditsOfARemovedRuleWriteNothing)
{
    AppRulesBridge bridge;
    bridge.addRule("b", "alpha", "Standard");
    bridge.addRule("a", "Beta", "Standard");
    bridge.addRule("c", "", "Standard"); // no name from the menu: the identifier stands in
    EXPECT_EQ(bridge.rules()->bundleIdentifiers(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(bridge.rules()->displayNameAt(2), "c");

    bridge.setSelected("b");
    int ruleChanges = 0;
    QObject::connect(&bridge, &AppRulesBridge::ruleChanged, [&] { ++ruleChanges; });
    settings->removeConfig("b"); // removed elsewhere
    EXPECT_GE(ruleChanges, 1);
    EXPECT_TRUE(bridge.rule().isEmpty());
    EXPECT_EQ(bridge.selected(), "b");
    bridge.setValue("enableForceQuit", true);
    bridge.addCapability("media");
    EXPECT_EQ(settings->appConfigs.get().count("b"), 0u);

    // Capabilities: adding switches on the first field only; removing network drops its thresholds.
    bridge.setSelected("a");
    bridge.addCapability("network");
    bridge.setValue("downloadThreshold", 10240.0);
    bridge.removeCapability("network");
    const AppConfig a = settings->appConfigs.get().at("a");
    EXPECT_FALSE(a.enableDownloadGuard);
    EXPECT_FALSE(a.downloadThreshold.has_value());
    bridge.addCapability("automation");
    EXPECT_TRUE(settings->appConfigs.get().at("a").isInstant);
    EXPECT_FALSE(settings->appConfigs.get().at("a").instantTimeout.has_value());
    bridge.removeRule("a");
    bridge.removeRule("a");
    EXPECT_EQ(bridge.rules()->bundleIdentifiers(), (QStringList{"c"}));
}

} // namespace
} // namespace orvo
