// The Advanced tab's bridge: what its switches store and where, and how the helper section's
// status follows the helper, on virtual time.
#include "settingswindow/AdvancedSettingsBridge.h"

#include "appcore/AppState.h"
#include "appcore/URLCommandHandler.h"
#include "helperclient/HelperToolClient.h"
#include "platform/NotificationCenter.h"
#include "platform/StringTables.h"
#include "platform/UserDefaults.h"
#include "portability/CloudSyncManager.h"
#include "settings/AppNotifications.h"
#include "settings/UserSettings.h"
#include "switcher/ShortcutKeys.h"
#include "settingswindow/ShortcutRecorderBridge.h"
#include "support/ManualScheduler.h"
#include "support/PendingValue.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using Status = HelperToolVersionStatus;

class AdvancedSettingsBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppState::resetShared();
        settings = std::make_shared<UserSettings>();
        settings->attach(store);
        AppState::shared().useSettings(settings);
    }
    void TearDown() override { AppState::resetShared(); }

    // A helper whose answers the test gives: each version request waits for its own PendingValue.
    AdvancedSettingsBridge::Helper helper()
    {
        AdvancedSettingsBridge::Helper h;
        h.isInstalled = [this] { return installed; };
        h.checkAndUpgrade = [this]() -> QCoro::Task<void> {
            ++upgradeChecks;
            co_return;
        };
        h.inspect = [this](std::optional<QString> target) -> QCoro::Task<Status> {
            targets.push_back(target);
            auto& answer = answers.emplace_back(std::make_unique<test::PendingValue<Status>>(Status::versionUnavailable()));
            co_return co_await answer->wait();
        };
        h.repair = [this]() -> QCoro::Task<void> {
            ++repairs;
            if (repairFails)
                throw HelperToolError::authorizationFailed();
            co_return;
        };
        h.targetVersion = QStringLiteral("2.3.10");
        h.openInstaller = [this](bool isUpdate, std::function<void()> closed) {
            installerOpened.push_back(isUpdate);
            closeInstaller = std::move(closed);
        };
        h.openMaintenance = [this] { ++maintenanceOpened; };
        return h;
    }
    QVariantMap storedSettings()
    {
        scheduler.advance(10);
        const auto data = store->data(QString::fromLatin1(UserSettings::kUserDefaultsKey));
        const auto decoded = data ? UserSettings::decoded(*data) : nullptr;
        if (!decoded)
            return {};
        return {{"showSystemApps", decoded->showSystemApps.get()},
                {"enableExternalControl", decoded->enableExternalControl.get()},
                {"resourceDisplayType", rawValue(decoded->resourceDisplayType.get())}};
    }

    test::ManualScheduler scheduler;
    std::shared_ptr<UserDefaults> store = std::make_shared<UserDefaults>();
    std::shared_ptr<UserDefaults> sideStore = std::make_shared<UserDefaults>();
    std::shared_ptr<UserSettings> settings;
    bool installed = true;
    bool repairFails = false;
    int upgradeChecks = 0;
    int repairs = 0;
    int maintenanceOpened = 0;
    std::vector<std::optional<QString>> targets;
    std::vector<std::unique_ptr<test::PendingValue<Status>>> answers;
    std::vector<bool> installerOpened;
    std::function<void()> closeInstaller;
};

TEST_F(AdvancedSettingsBridgeTest, SwitchesAreSavedAndAutoEjectStaysOutsideTheSettings)
{
    AdvancedSettingsBridge bridge(AppState::shared().settings, sideStore, helper());
    EXPECT_EQ(bridge.values().value("showUsageTips"), true);
    EXPECT_EQ(bridge.values().value("resourceDisplayType"), "memory");
    EXPECT_EQ(bridge.values().value("autoEjectInstallers"), false);

    bridge.setValue("showSystemApps", true);
    bridge.setValue("enableExternalControl", true);
    bridge.setValue("resourceDisplayType", "cpu");
    bridge.setValue("autoEjectInstallers", true);
    const auto stored = storedSettings();
    EXPECT_EQ(stored.value("showSystemApps"), true);
    EXPECT_EQ(stored.value("enableExternalControl"), true);
    EXPECT_EQ(stored.value("resourceDisplayType"), "cpu");
    EXPECT_EQ(sideStore->boolean("autoEjectInstallers"), true);
    EXPECT_FALSE(store->data(QString::fromLatin1(UserSettings::kUserDefaultsKey))->contains("autoEjectInstallers"));
    EXPECT_EQ(bridge.values().value("autoEjectInstallers"), true);

    // Values of the wrong kind and unknown choices change nothing.
    for (const auto& [key, value] : std::vector<std::pair<QString, QVariant>>{
             {"showSystemApps", "false"}, {"resourceDisplayType", "disk"}, {"resourceDisplayType", 1}, {"noSuchKey", true}})
        bridge.setValue(key, value);
    EXPECT_EQ(storedSettings(), stored);
}

// "Import Existing Settings..." only asks the application (which looks for sources and offers
// them); the tab itself writes nothing.
TEST_F(AdvancedSettingsBridgeTest, ImportingExistingSettingsAsksTheApplicationWithoutAnObject)
{
    AdvancedSettingsBridge bridge(AppState::shared().settings, sideStore, helper());
    std::vector<bool> requests; // whether each came with an object
    const auto observed = NotificationCenter::defaultCenter().addObserver(
        AppNotifications::showSettingsMigration, [&](const Notification& n) { requests.push_back(n.object.has_value()); });
    bridge.importExistingSettings();
    EXPECT_EQ(requests, std::vector<bool>{false});
    scheduler.advance(10);
    EXPECT_FALSE(store->data(QString::fromLatin1(UserSettings::kUserDefaultsKey)).has_value());
}

// The examples under the external-control warning work when copied: the list example's argument
// name is one the command reads (names keep their case), so it lists the application.
TEST_F(AdvancedSettingsBridgeTest, TheShownCommandExamplesRunAsWritten)
{
    settings->enableExternalControl = true;
    URLCommandHandler handler;
    handler.settings = [this] { return settings; };
    for (const auto& example : AdvancedSettingsBridge::commandExamples()) {
        handler.handleGetURLEvent(example.toMap().value("command").toString());
        scheduler.advance(1);
    }
    EXPECT_EQ(settings->blacklist.get(), std::vector<QString>{QStringLiteral("org.mozilla.firefox")});
}

// The window list's shortcut takes a key or a mouse button, the menu-bar panel's a key only; each
// is stored and saved only when confirmed, and global shortcuts are paused while one records.
TEST_F(AdvancedSettingsBridgeTest, TheTwoShortcutRecordersStoreWhatIsConfirmed)
{
    auto bridge = std::make_unique<AdvancedSettingsBridge>(AppState::shared().settings, sideStore, helper());
    auto* windowList = qobject_cast<ShortcutRecorderBridge*>(bridge->windowListRecorder());
    auto* menuBar = qobject_cast<ShortcutRecorderBridge*>(bridge->menuBarRecorder());
    ASSERT_TRUE(windowList && menuBar);
    EXPECT_TRUE(windowList->acceptsMouseButtons());
    EXPECT_FALSE(menuBar->acceptsMouseButtons());
    const auto& paused = AppState::shared().isRecordingShortcut;
    const auto stored = [this] {
        scheduler.advance(10);
        const auto data = store->data(QString::fromLatin1(UserSettings::kUserDefaultsKey));
        return data ? UserSettings::decoded(*data) : nullptr;
    };

    // Cancelled: nothing written, nothing saved, shortcuts back.
    windowList->start();
    EXPECT_TRUE(paused.get());
    windowList->handleKey(Qt::Key_J, Qt::ControlModifier);
    windowList->cancel();
    EXPECT_FALSE(paused.get());
    EXPECT_FALSE(settings->hasPendingSave());

    windowList->start();
    windowList->handleKey(Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
    windowList->confirm();
    auto saved = stored();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->windowHUDKeyCode.get(), shortcutkeys::fromQtKey(Qt::Key_J));
    EXPECT_EQ(saved->windowHUDModifiers.get(), shortcutkeys::kControl | shortcutkeys::kShift);
    EXPECT_FALSE(saved->windowHUDMouseTrigger.get().has_value());
    // A mouse button replaces the key.
    windowList->start();
    EXPECT_TRUE(windowList->handleMouse(Qt::MiddleButton, Qt::ControlModifier));
    windowList->confirm();
    saved = stored();
    EXPECT_EQ(saved->windowHUDMouseTrigger.get(), (MouseTrigger{2, shortcutkeys::kControl}));
    // No key: the settings file leaves an absent key out (it reads back as the default).
    EXPECT_FALSE(settings->windowHUDKeyCode.get().has_value());
    EXPECT_FALSE(settings->windowHUDModifiers.get().has_value());

    // The menu-bar panel's: a click is no shortcut; a key is.
    menuBar->start();
    EXPECT_FALSE(menuBar->handleMouse(Qt::MiddleButton, Qt::ControlModifier));
    menuBar->handleKey(Qt::Key_K, Qt::AltModifier);
    menuBar->confirm();
    saved = stored();
    EXPECT_EQ(saved->menuBarPopoverKeyCode.get(), shortcutkeys::fromQtKey(Qt::Key_K));
    EXPECT_EQ(saved->menuBarPopoverModifiers.get(), shortcutkeys::kOption);
    menuBar->clear();
    EXPECT_FALSE(settings->menuBarPopoverKeyCode.get().has_value());
    EXPECT_TRUE(settings->hasPendingSave());
    EXPECT_EQ(menuBar->displayText(), QString());

    // Starting one recording ends the other unwritten; the shortcuts stay paused for the new one.
    windowList->start();
    windowList->handleKey(Qt::Key_L, Qt::ControlModifier);
    menuBar->start();
    EXPECT_FALSE(windowList->isRecording());
    EXPECT_TRUE(paused.get());
    menuBar->cancel();
    EXPECT_FALSE(paused.get());
    EXPECT_EQ(settings->windowHUDMouseTrigger.get(), (MouseTrigger{2, shortcutkeys::kControl}));

    // A change made elsewhere shows at once; a recording still running when the tab goes ends.
    int announced = 0;
    QObject::connect(windowList, &ShortcutRecorderBridge::valuesChanged, [&] { ++announced; });
    settings->windowHUDMouseTrigger = std::nullopt;
    EXPECT_GT(announced, 0);
    menuBar->start();
    bridge.reset();
    EXPECT_FALSE(paused.get());
}

TEST_F(AdvancedSettingsBridgeTest, AppearingChecksForAnUpgradeThenShowsTheHelpersVersionStatus)
{
    AdvancedSettingsBridge bridge(AppState::shared().settings, sideStore, helper());
    EXPECT_EQ(bridge.value("helperStatus").toString(), "checking");
    bridge.appeared();
    scheduler.runPending();
    EXPECT_EQ(upgradeChecks, 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(targets.front(), QStringLiteral("2.3.10"));
    EXPECT_EQ(bridge.value("helperStatus").toString(), "checking");
    answers[0]->resolve(Status::updateRequired("2.3.4", "2.3.10"));
    EXPECT_EQ(bridge.value("helperStatus").toString(), "updateRequired");
    EXPECT_EQ(bridge.value("helperVersion").toString(), "2.3.4");
    EXPECT_EQ(bridge.value("helperTargetVersion").toString(), "2.3.10");

    // Update opens the install window in update wording; once it closes, a check without the
    // upgrade step follows 0.3 s later.
    bridge.installHelper();
    ASSERT_EQ(installerOpened, std::vector<bool>{true});
    closeInstaller();
    EXPECT_EQ(bridge.value("helperStatus").toString(), "checking");
    scheduler.advance(0.29);
    EXPECT_EQ(answers.size(), 1u);
    scheduler.advance(0.02);
    ASSERT_EQ(answers.size(), 2u);
    answers[1]->resolve(Status::available("2.3.10"));
    EXPECT_EQ(bridge.value("helperStatus").toString(), "installed");
    EXPECT_EQ(upgradeChecks, 1);
}

TEST_F(AdvancedSettingsBridgeTest, WithoutTheHelpersFilesNothingIsAskedAndCleanupStaysShut)
{
    installed = false;
    AdvancedSettingsBridge bridge(AppState::shared().settings, sideStore, helper());
    bridge.appeared();
    scheduler.runPending();
    EXPECT_EQ(bridge.value("helperStatus").toString(), "notInstalled");
    EXPECT_EQ(bridge.value("helperInstalled"), false);
    EXPECT_EQ(upgradeChecks, 0);
    EXPECT_TRUE(answers.empty());
    bridge.openMaintenance();
    EXPECT_EQ(maintenanceOpened, 0);
    bridge.installHelper();
    EXPECT_EQ(installerOpened, std::vector<bool>{false});
}

TEST_F(AdvancedSettingsBridgeTest, OnlyTheNewestOfOverlappingRefreshesWrites)
{
    AdvancedSettingsBridge bridge(AppState::shared().settings, sideStore, helper());
    bridge.refresh(0, false);
    bridge.refresh(0, false);
    ASSERT_EQ(answers.size(), 2u);
    answers[1]->resolve(Status::available("1.1"));
    EXPECT_EQ(bridge.value("helperStatus").toString(), "installed");
    // The older request answers last, with a stale view of the helper: it is dropped.
    answers[0]->resolve(Status::repairRecommended());
    EXPECT_EQ(bridge.value("helperStatus").toString(), "installed");
    EXPECT_EQ(bridge.value("helperVersion").toString(), "1.1");
}

TEST_F(AdvancedSettingsBridgeTest, ARepairThatFailsRecommendsRepairAndOneThatWorksChecksASecondLater)
{
    AdvancedSettingsBridge bridge(AppState::shared().settings, sideStore, helper());
    repairFails = true;
    testing::internal::CaptureStdout();
    bridge.forceRepair();
    scheduler.runPending();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Repair failed: "), std::string::npos);
    EXPECT_EQ(bridge.value("helperStatus").toString(), "repairRecommended");
    EXPECT_EQ(bridge.value("repairing"), false);

    repairFails = false;
    bridge.forceRepair();
    EXPECT_EQ(bridge.value("helperStatus").toString(), "checking");
    scheduler.advance(0.99);
    EXPECT_TRUE(answers.empty());
    scheduler.advance(0.02);
    ASSERT_EQ(answers.size(), 1u);
    answers[0]->resolve(Status::available("2.3.10"));
    EXPECT_EQ(bridge.value("helperStatus").toString(), "installed");
    EXPECT_EQ(repairs, 2);
    EXPECT_EQ(upgradeChecks, 0);

    bridge.openMaintenance();
    EXPECT_EQ(maintenanceOpened, 1);
}

// The sync section follows the sync switch and the sync manager; the last sync's time is written as
// the interface language writes times, in a new language at once.
TEST_F(AdvancedSettingsBridgeTest, TheSyncSectionFollowsTheSwitchAndTheLastSyncTimeTheLanguage)
{
    StringTables::setTablesForTesting({{QStringLiteral("en"), {}}, {QStringLiteral("de"), {}}});
    StringTables::setOverrideLanguage(QStringLiteral("en"), QStringLiteral("AppLanguageDidChange"));
    auto& sync = CloudSyncManager::shared();
    sync.followSyncFolder(std::make_shared<UserDefaults>());
    sync.lastSyncTime = Date::fromQDateTime(QDateTime(QDate(2026, 3, 1), QTime(21, 41)));
    AdvancedSettingsBridge bridge(AppState::shared().settings, sideStore, helper());
    EXPECT_EQ(bridge.value("syncStatus"), "off");
    settings->enableCloudSync = true;
    EXPECT_EQ(bridge.value("syncStatus"), "noFolder");
    EXPECT_EQ(bridge.value("syncFolder"), "");

    const QString english = bridge.value("lastSyncText").toString();
    StringTables::setOverrideLanguage(QStringLiteral("de"), QStringLiteral("AppLanguageDidChange"));
    const QString german = bridge.value("lastSyncText").toString();
    EXPECT_NE(german, english);
    EXPECT_EQ(german, AdvancedSettingsBridge(AppState::shared().settings, sideStore, helper()).value("lastSyncText").toString());
    sync.lastSyncTime = std::nullopt;
    EXPECT_EQ(bridge.value("lastSyncText"), "");
    StringTables::resetForTesting();
}

} // namespace
} // namespace orvo
