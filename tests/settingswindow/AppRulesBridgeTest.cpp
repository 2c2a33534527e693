// The App Rules tab's bridge over live settings: what it stores, what it refuses, and what it shows.
#include "settingswindow/AppRuleFields.h"
#include "settingswindow/AppRulesBridge.h"

#include "appcore/AppState.h"
#include "platform/UserDefaults.h"
#include "processes/AppIconLoader.h"
#include "settings/UserSettings.h"
#include "support/ManualScheduler.h"
#include "switcher/ShortcutKeys.h"
#include "settingswindow/ShortcutRecorderBridge.h"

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
    EXPECT_EQ(bridge.value("selected").toString(), "org.example.Player"); // shown at once, ready to be edited
    bridge.addRule("org.example.Player", "Player again", "Standard"); // already there: nothing changes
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
    EXPECT_EQ(bridge.values().value("customTimeout").toDouble(), 1260.0);
    EXPECT_TRUE(bridge.values().value("has").toMap().value("media").toBool());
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
    bridge.setValue("selected", "org.example.App");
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
    // A refused or clamped value is announced again, so that the control shows what is stored.
    int announced = 0;
    QObject::connect(&bridge, &AppRulesBridge::valuesChanged, [&] { ++announced; });
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " <- " + c.value.toString().toStdString());
        announced = 0;
        bridge.setValue(c.key, c.value);
        EXPECT_EQ(bridge.values().value(c.key), c.expected);
        if (c.value != c.expected) {
            EXPECT_GE(announced, 1);
        }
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

    bridge.setValue("selected", "b");
    for (const QVariant& refused : {QVariant(2), QVariant(QStringList{"a"}), QVariant()})
        bridge.setValue("selected", refused); // not a key: the selection stays
    EXPECT_EQ(bridge.value("selected").toString(), "b");
    int ruleChanges = 0;
    QObject::connect(&bridge, &AppRulesBridge::valuesChanged, [&] { ++ruleChanges; });
    settings->removeConfig("b"); // removed elsewhere
    EXPECT_GE(ruleChanges, 1);
    // The editor shows no rule, while the selection stays where it was.
    EXPECT_EQ(bridge.values(), (QVariantMap{{"selected", "b"}}));
    bridge.setValue("enableForceQuit", true);
    bridge.addCapability("media");
    EXPECT_EQ(settings->appConfigs.get().count("b"), 0u);

    // Capabilities: adding switches on the first field only; removing network drops its thresholds.
    bridge.setValue("selected", "a");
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

// A rule's proxy shortcut is recorded in the editor: nothing is stored until it is confirmed, global
// shortcuts are off meanwhile, and "Test Simulation Now" types the stored keys into the rule's application.
TEST_F(AppRulesBridgeTest, TheProxyShortcutIsStoredOnConfirmAndTestedThroughTheKeystrokePath)
{
    struct Sent {
        std::uint16_t keyCode;
        std::uint64_t modifiers;
        QString bundleId;
    };
    std::vector<Sent> sent;
    bool canType = true;
    AppRulesBridge::Effects effects;
    effects.sendKeystroke = [&](std::uint16_t keyCode, std::uint64_t modifiers, QString bundleId) -> QCoro::Task<void> {
        sent.push_back({keyCode, modifiers, bundleId});
        co_return;
    };
    effects.canSendKeystroke = [&] { return canType; };
    AppRulesBridge bridge(AppState::shared().settings, effects);
    auto* recorder = qobject_cast<ShortcutRecorderBridge*>(bridge.shortcutRecorder());
    ASSERT_TRUE(recorder);
    bridge.addRule("org.example.Editor", "Editor", "Standard");
    bridge.addRule("org.example.Other", "Other", "Standard");
    bridge.setValue("selected", "org.example.Editor");
    bridge.addCapability("automation");
    bridge.setValue("enableProxyTrigger", true);
    EXPECT_FALSE(bridge.values().value("canTestShortcut").toBool()); // nothing recorded yet
    bridge.testShortcut();
    EXPECT_TRUE(sent.empty());

    // Cancelled: nothing stored; shortcuts come back.
    recorder->start();
    EXPECT_TRUE(AppState::shared().isRecordingShortcut.get());
    recorder->handleKey(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(recorder->handleMouse(Qt::MiddleButton, Qt::ControlModifier)); // a key only
    recorder->cancel();
    EXPECT_FALSE(AppState::shared().isRecordingShortcut.get());
    EXPECT_FALSE(settings->appConfigs.get().at("org.example.Editor").proxyKeyCode.has_value());

    // Another rule selected while recording: the recording ends unwritten.
    recorder->start();
    recorder->handleKey(Qt::Key_K, Qt::ControlModifier);
    bridge.setValue("selected", "org.example.Other");
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(AppState::shared().isRecordingShortcut.get());
    EXPECT_FALSE(settings->appConfigs.get().at("org.example.Other").proxyKeyCode.has_value());
    bridge.setValue("selected", "org.example.Editor");

    recorder->start();
    recorder->handleKey(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(settings->appConfigs.get().at("org.example.Editor").proxyKeyCode.has_value());
    recorder->confirm();
    const AppConfig stored = storedRules().at("org.example.Editor");
    ASSERT_TRUE(stored.proxyKeyCode.has_value());
    EXPECT_EQ(*stored.proxyKeyCode, shortcutkeys::fromQtKey(Qt::Key_K));
    EXPECT_EQ(stored.proxyModifiers, shortcutkeys::kControl | shortcutkeys::kShift);
    EXPECT_EQ(recorder->displayText(), shortcutkeys::displayText(*stored.proxyKeyCode, *stored.proxyModifiers));
    EXPECT_TRUE(bridge.values().value("canTestShortcut").toBool());

    bridge.testShortcut();
    bridge.testShortcut(); // each press sends again
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].keyCode, *stored.proxyKeyCode);
    EXPECT_EQ(sent[0].modifiers, shortcutkeys::kControl | shortcutkeys::kShift);
    EXPECT_EQ(sent[0].bundleId, "org.example.Editor");

    // Where no key can be typed the button is not offered, and a press sends nothing.
    canType = false;
    bridge.checkAccess(); // any refresh reads it again
    EXPECT_FALSE(bridge.values().value("canTestShortcut").toBool());
    bridge.testShortcut();
    EXPECT_EQ(sent.size(), 2u);

    // Cleared: both values go; the other rule never got the shortcut.
    recorder->clear();
    EXPECT_FALSE(settings->appConfigs.get().at("org.example.Editor").proxyKeyCode.has_value());
    EXPECT_FALSE(settings->appConfigs.get().at("org.example.Editor").proxyModifiers.has_value());
    EXPECT_FALSE(settings->appConfigs.get().at("org.example.Other").proxyKeyCode.has_value());
}

// The recorder's view going away mid-recording (the window closes) gives the shortcuts back.
TEST_F(AppRulesBridgeTest, ARecordingEndsWithTheBridge)
{
    {
        AppRulesBridge bridge(AppState::shared().settings, AppRulesBridge::Effects{});
        bridge.addRule("org.example.Editor", "Editor", "Standard");
        bridge.setValue("selected", "org.example.Editor");
        qobject_cast<ShortcutRecorderBridge*>(bridge.shortcutRecorder())->start();
        EXPECT_TRUE(AppState::shared().isRecordingShortcut.get());
    }
    EXPECT_FALSE(AppState::shared().isRecordingShortcut.get());
}

// A file manager's kept folders: added through the chooser once each (plain string comparison),
// removed by value, kept across removing and adding window auto-close again.
TEST_F(AppRulesBridgeTest, KeptFoldersAreAddedOnceRemovedByValueAndSurviveRemovingTheCapability)
{
    std::vector<QString> answers;
    std::function<void(const QString&)> pending;
    int probes = 0;
    std::pair<bool, bool> access{true, false};
    AppRulesBridge::Effects effects;
    effects.chooseFolder = [&](std::function<void(const QString&)> done) {
        if (answers.empty()) {
            pending = std::move(done); // still open
            return;
        }
        const QString path = answers.front();
        answers.erase(answers.begin());
        done(path);
    };
    effects.fileManagerAccess = [&] {
        ++probes;
        return access;
    };
    AppRulesBridge bridge(AppState::shared().settings, effects);
    const QString files = QStringLiteral("org.gnome.Nautilus");
    bridge.addRule(files, "Files", "Standard");
    bridge.setValue("selected", files);
    bridge.addCapability("windowRules");
    EXPECT_EQ(bridge.values().value("windowRuleStrategy"), "closeNonWhitelisted");
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(bridge.values().value("access").toMap(), (QVariantMap{{"windowManager", true}, {"folders", false}}));

    answers = {"/home/u/Keep", "/home/u/Keep", "/home/u/Keep/", "", "/srv/Data"};
    for (int i = 0; i < 5; ++i)
        bridge.addFolder();
    const QStringList all{"/home/u/Keep", "/home/u/Keep/", "/srv/Data"};
    EXPECT_EQ(bridge.values().value("windowRuleTargets").toStringList(), all);
    bridge.removeFolder("/home/u/Keep/");
    bridge.removeFolder("/not/listed");
    EXPECT_EQ(storedRules().at(files).windowRuleTargets, (std::vector<QString>{"/home/u/Keep", "/srv/Data"}));

    // Removed and added again: the folders and the timeout come back, with the file manager's strategy.
    bridge.setValue("windowRuleTimeout", 1800.0);
    bridge.removeCapability("windowRules");
    EXPECT_EQ(settings->appConfigs.get().at(files).windowRuleStrategy, AppConfig::WindowRuleStrategy::none);
    bridge.addCapability("windowRules");
    const AppConfig back = settings->appConfigs.get().at(files);
    EXPECT_EQ(back.windowRuleStrategy, AppConfig::WindowRuleStrategy::closeNonWhitelisted);
    EXPECT_EQ(back.windowRuleTimeout, 1800.0);
    EXPECT_EQ(back.windowRuleTargets, (std::vector<QString>{"/home/u/Keep", "/srv/Data"}));

    // Asked once per rule shown, and again on request.
    access = {true, true};
    bridge.setValue("windowRuleTimeout", 600.0);
    EXPECT_EQ(probes, 1);
    bridge.checkAccess();
    EXPECT_EQ(probes, 2);
    EXPECT_TRUE(bridge.values().value("access").toMap().value("folders").toBool());

    // A chooser answered after its rule was removed recreates nothing.
    bridge.addFolder();
    ASSERT_TRUE(pending);
    bridge.removeRule(files);
    pending("/late");
    EXPECT_EQ(settings->appConfigs.get().count(files), 0u);
}

} // namespace
} // namespace orvo
