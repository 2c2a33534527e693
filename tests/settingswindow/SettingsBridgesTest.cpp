// The settings window's bridges over live settings, and its presentation adapter over snapshots.
#include "settingswindow/AddApplicationMenuBridge.h"
#include "settingswindow/ApplicationListBridge.h"
#include "settingswindow/GeneralSettingsBridge.h"
#include "settingswindow/GeneralSettingsFields.h"
#include "settingswindow/OrvoSettingsPresentationAdapter.h"
#include "switcher/ShortcutKeys.h"
#include "settingswindow/SettingsWindowBridge.h"
#include "settingswindow/ScenesBridge.h"
#include "settingswindow/ShownSettings.h"

#include "appcore/AppState.h"
#include "appcore/ShellNotificationNames.h"
#include "demo/DemoModeManager.h"
#include "settings/SceneConfigManager.h"
#include "presentation/OrvoPresentationAction.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "processes/AppIconLoader.h"
#include "settings/AppNotifications.h"
#include "settings/UserSettings.h"
#include "support/FakeWorkspace.h"
#include "support/ManualScheduler.h"
#include "support/TestEnvironment.h"
#include "support/RecordingActionSink.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Checks that edits made in the settings window reach the stored settings, and that changes made
// elsewhere reach the window. Most tests call install(), build bridges over the shared AppState,
// edit through a bridge or straight on the settings, and then read the bridge, the live object or,
// through stored(), what was saved. The adapter tests need no live settings: they build a
// snapshot, call the adapter and compare the actions it put in a recording sink. AppState is
// shared by the whole process, so it is reset before and after each test.
class SettingsBridgesTest : public ::testing::Test {
protected:
    void SetUp() override { AppState::resetShared(); }
    void TearDown() override
    {
        // Rows ask the icon loader, which renders on a pool thread: done before anything goes.
        AppIconLoader::shared().finishPendingLoads();
        // This must come after the icon loads have finished. It also runs while the scheduler and
        // the defaults still exist, because gtest calls TearDown before it destroys the fixture's
        // members.
        AppState::resetShared();
    }

    // Makes fresh settings the shared ones, attached to this fixture's defaults so that stored()
    // can find what they save. The returned pointer is the same object the bridges work on, so a
    // test can change a setting behind a bridge's back.
    std::shared_ptr<UserSettings> install()
    {
        auto settings = std::make_shared<UserSettings>();
        settings->attach(defaults);
        AppState::shared().useSettings(settings);
        return settings;
    }
    // What the store holds once the debounced write has run.
    std::unique_ptr<UserSettings> stored()
    {
        // Time moves only when the test says so: this step is long enough for the debounced write
        // to fall due, and nothing really waits.
        scheduler.advance(10);
        const auto data = defaults->data(QString::fromLatin1(UserSettings::kUserDefaultsKey));
        // Null means nothing was saved under the key, which is not the same as saved defaults.
        // Callers therefore check the pointer before they read a field. The result is a separate
        // object decoded from the data, so it shows the stored form and not the live settings.
        return data ? UserSettings::decoded(*data) : nullptr;
    }
    // Stands in for the real effects by noting each call. The three are matched by position:
    // launch at login, the language to store, the restart. They capture the fixture, so a bridge
    // holding them must not outlive the test.
    GeneralSettingsBridge::Effects recordingEffects()
    {
        return {[this](bool on) { launchAtLogin.push_back(on); }, [this](AppLanguage l) { storedLanguages.push_back(l); },
                [this] { ++restarts; }};
    }

    test::ManualScheduler scheduler;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>();
    std::vector<bool> launchAtLogin;
    std::vector<AppLanguage> storedLanguages;
    int restarts = 0;
};

// Every field of the table reads, writes, saves and announces through the one map.
TEST_F(SettingsBridgesTest, EveryGeneralFieldRoundTripsThroughTheBridgeAndIsSaved)
{
    auto settings = install();
    GeneralSettingsBridge bridge(AppState::shared().settings, recordingEffects());
    int announced = 0;
    QObject::connect(&bridge, &GeneralSettingsBridge::valuesChanged, [&] { ++announced; });

    // Each value has to differ from the one the field already has, because an echo is not
    // announced and the count below expects one announcement per edit. The swap size goes in as a
    // double, as QML numbers do, and is read back from the store as a whole number.
    const std::vector<std::pair<QString, QVariant>> edits{
        {"launchAtLogin", false},          {"appLanguage", QStringLiteral("de")},   {"defaultAppPolicy", QStringLiteral("keepRunning")},
        {"enableAutoQuit", false},         {"quitTimeout", 1800.0},                 {"enableMemoryPressureBoost", true},
        {"ramPressurePercent", 90.0},      {"swapPressureBytes", 17179869184.0},    {"pressureIdleMultiplier", 0.35},
        {"enableDockWindowlessAutoQuit", true}, {"enableFullScreenVideoLock", false}, {"advancedMode", true},
    };
    // Ties this list to the field table: a field added there without an edit here stops the test.
    ASSERT_EQ(edits.size(), generalSettingsFields().size());
    for (const auto& [key, value] : edits) {
        bridge.setValue(key, value);
        EXPECT_EQ(bridge.values().value(key), value) << key.toStdString();
    }
    EXPECT_EQ(announced, int(edits.size()));
    // One entry means the effect ran once, for its own field, and not for the eleven other edits.
    EXPECT_EQ(launchAtLogin, std::vector<bool>{false});
    EXPECT_EQ(storedLanguages, std::vector<AppLanguage>{AppLanguage::german});

    const auto saved = stored();
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->launchAtLogin.get());
    EXPECT_EQ(saved->appLanguage.get(), AppLanguage::german);
    EXPECT_EQ(saved->defaultAppPolicy.get(), DefaultAppPolicy::keepRunning);
    EXPECT_EQ(saved->quitTimeout.get(), 1800.0);
    EXPECT_EQ(saved->swapPressureBytes.get(), 17179869184ULL);
    EXPECT_EQ(saved->pressureIdleMultiplier.get(), 0.35);
    EXPECT_TRUE(saved->advancedMode.get());
}

// Values that a field does not take (wrong type, not finite, negative, unknown raw value) and
// echoes of the shown value write nothing and save nothing.
TEST_F(SettingsBridgesTest, UnacceptableValuesAndEchoesWriteNothing)
{
    auto settings = install();
    GeneralSettingsBridge bridge(AppState::shared().settings, recordingEffects());
    // Drops any write already pending, so that hasPendingSave() at the end can only speak of the
    // edits below.
    settings->cancelPendingWrite();
    // QVariant would convert several of these without complaint: the text "false" converts to a
    // false bool, which would switch enableAutoQuit off. The bridge has to look at the type first.
    // 1.5 is a number but not a whole count of bytes, and "DE" differs from the raw value "de"
    // only by case.
    const std::vector<std::pair<QString, QVariant>> refused{
        {"enableAutoQuit", QStringLiteral("false")}, {"quitTimeout", std::numeric_limits<double>::infinity()},
        {"quitTimeout", -60.0},                      {"swapPressureBytes", 1.5},
        {"appLanguage", QStringLiteral("DE")},       {"defaultAppPolicy", QStringLiteral("Whitelist")},
        {"noSuchField", true},                       {"enableAutoQuit", true}, // the value it already has
    };
    // None of the calls may stop the others from being tried, so the state is checked once, after
    // the whole list.
    for (const auto& [key, value] : refused)
        bridge.setValue(key, value);
    EXPECT_FALSE(settings->hasPendingSave());
    EXPECT_TRUE(settings->enableAutoQuit.get());
    EXPECT_EQ(settings->quitTimeout.get(), 900.0);
    EXPECT_EQ(settings->appLanguage.get(), AppLanguage::system);
}

// Changes made elsewhere, and a replaced settings object, reach the view; the old object no longer does.
TEST_F(SettingsBridgesTest, FollowsChangesElsewhereAndRebindsWhenTheSettingsAreReplaced)
{
    auto first = install();
    GeneralSettingsBridge general(AppState::shared().settings, recordingEffects());
    ApplicationListBridge whitelist(OrvoApplicationListKind::whitelist);
    SettingsWindowBridge window;
    std::vector<QVariant> seenTimeouts;
    // Reads the map from inside the signal, so the new value must already be readable when
    // valuesChanged goes out.
    QObject::connect(&general, &GeneralSettingsBridge::valuesChanged, [&] { seenTimeouts.push_back(general.values().value("quitTimeout")); });

    first->quitTimeout = 600.0;
    first->toggleWhitelist(QStringLiteral("org.example.Editor"));
    first->advancedMode = true; // a second announcement of the map, the timeout unchanged
    // Two entries, both 600: one for the timeout, one for advancedMode. The whitelist edit between
    // them adds none, as it is not part of the general map.
    EXPECT_EQ(seenTimeouts, (std::vector<QVariant>{600.0, 600.0}));
    EXPECT_TRUE(whitelist.rows()->bundleIdentifiers().contains("org.example.Editor"));
    EXPECT_EQ(window.value("showsAdvanced"), true);

    // The second object has a different timeout, no Editor in its whitelist and advancedMode off,
    // so each of the three bridges has something visible to change when it moves over.
    auto second = std::make_shared<UserSettings>();
    second->quitTimeout = 60.0;
    AppState::shared().useSettings(second);
    EXPECT_EQ(general.values().value("quitTimeout"), 60.0);
    EXPECT_FALSE(whitelist.rows()->bundleIdentifiers().contains("org.example.Editor"));
    EXPECT_EQ(window.value("showsAdvanced"), false);

    // Counted after the replacement, which may itself announce the map. Only what the old object
    // does from here on matters.
    const auto before = seenTimeouts.size();
    // The test still holds the first object, so a connection left on it would fire here and add to
    // seenTimeouts.
    first->quitTimeout = 3600.0;
    EXPECT_EQ(seenTimeouts.size(), before);
    EXPECT_EQ(general.values().value("quitTimeout"), 60.0);
}

// A new language from anywhere is kept for the next launch and offers a restart; "Restart Now" relaunches.
TEST_F(SettingsBridgesTest, ALanguageChangeIsKeptForTheNextLaunchAndOffersARestart)
{
    auto settings = install();
    GeneralSettingsBridge bridge(AppState::shared().settings, recordingEffects());
    int offers = 0;
    QObject::connect(&bridge, &GeneralSettingsBridge::restartOffered, [&] { ++offers; });
    // The language is already "system", so this is an echo and must not offer a restart.
    bridge.setValue("appLanguage", QStringLiteral("system"));
    EXPECT_EQ(offers, 0);
    // Set on the settings and not through the bridge: the offer and the stored language have to
    // hang on the setting's change, whoever makes it.
    settings->appLanguage = AppLanguage::japanese;
    EXPECT_EQ(offers, 1);
    EXPECT_EQ(storedLanguages, std::vector<AppLanguage>{AppLanguage::japanese});
    EXPECT_TRUE(settings->hasPendingSave());
    bridge.restartNow();
    EXPECT_EQ(restarts, 1);
}

// Adds and removes act by value and only when there is something to do.
TEST_F(SettingsBridgesTest, ListEditsAreIdempotentAndMoveBetweenLists)
{
    auto settings = install();
    // Emptied first so that the counts below see only what the test adds.
    settings->whitelist = {};
    ApplicationListBridge whitelist(OrvoApplicationListKind::whitelist);
    ApplicationListBridge blacklist(OrvoApplicationListKind::blacklist);
    const QString app = QStringLiteral("org.example.Player");

    // The id starts on the blacklist, the first whitelist add moves it across, and the second
    // finds it there and does nothing. It ends up once on the whitelist and not at all on the
    // blacklist.
    blacklist.add(app, QStringLiteral("Player"));
    whitelist.add(app, QStringLiteral("Player"));
    whitelist.add(app, QStringLiteral("Player"));
    EXPECT_EQ(settings->whitelist.get(), std::vector<QString>{app});
    EXPECT_TRUE(settings->blacklist.get().empty());
    EXPECT_EQ(whitelist.rows()->count(), 1);
    // The blacklist bridge loses its row although the edit went through the other bridge, so its
    // rows must follow the setting and not just its own calls.
    EXPECT_EQ(blacklist.rows()->count(), 0);

    blacklist.remove(app); // not on the blacklist: nothing changes
    whitelist.remove(app);
    whitelist.remove(app);
    EXPECT_TRUE(settings->whitelist.get().empty());
    const auto saved = stored();
    ASSERT_TRUE(saved);
    // An emptied list has to come back from the store empty, not filled with the default ids
    // again.
    EXPECT_TRUE(saved->whitelist.get().empty());
}

// A restart asked for from the window (a new language, a restored backup) leaves word to open the
// window again, before the restart goes out; the next start takes that word once.
TEST_F(SettingsBridgesTest, ARestartFromTheWindowLeavesWordToOpenItAgain)
{
    install();
    const auto standard = std::make_shared<UserDefaults>();
    // Replaces the standard defaults for the whole process, so it has to be undone at the end of
    // the test.
    UserDefaults::setStandard(standard);
    std::vector<QString> order;
    // The keeper is also shared by the process and captures this test's locals by reference. It
    // must be cleared before they go, or a later restart would call into dead variables.
    setSettingsWindowRestartKeeper([&] {
        order.push_back(QStringLiteral("kept"));
        standard->setString(kSettingsWindowReopenKey, QStringLiteral("general"));
    });
    const auto observer = NotificationCenter::defaultCenter().addObserver(ShellNotificationNames::relaunchRequested,
                                                                          [&](const Notification&) { order.push_back(QStringLiteral("restart")); });
    // Made without the recording effects, so restartNow() takes its default path, which posts
    // relaunchRequested for the observer above.
    GeneralSettingsBridge bridge;
    bridge.restartNow();
    // The order is the point: once the restart is out the process may end, and a word left after
    // that could be lost.
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("kept"), QStringLiteral("restart")}));
    EXPECT_EQ(takeSettingsWindowToReopen(), QStringLiteral("general"));
    EXPECT_FALSE(takeSettingsWindowToReopen()) << "taken once";
    setSettingsWindowRestartKeeper({});
    UserDefaults::setStandard(nullptr);
}

// A demo screenshot shows sample data: the window's bridges, made while demo mode is on, read and
// edit the samples and leave the user's settings and scenes alone.
TEST_F(SettingsBridgesTest, WhileDemoModeIsOnTheWindowShowsAndEditsOnlyTheSamples)
{
    auto settings = install();
    settings->whitelist = std::vector<QString>{QStringLiteral("org.example.Private")};
    DemoModeManager demo;
    DemoModeManager::setShared(&demo);
    // Clears the shared pointer however the test is left. It is declared after demo and so
    // destroyed before it, which means the pointer does not outlast the manager it points to.
    struct Unshare {
        ~Unshare() { DemoModeManager::setShared(nullptr); }
    } unshare;
    // Switched on before the bridges are made, since they are expected to pick up the samples when
    // they are built. The inner scope ends them before the mode is switched off again.
    demo.isDemoModeActive = true;
    {
        ApplicationListBridge whitelist(OrvoApplicationListKind::whitelist);
        ScenesBridge scenes;
        EXPECT_EQ(whitelist.rows()->count(), int(demo.sampleSettings().get()->whitelist->size()));
        EXPECT_GT(scenes.scenes()->count(), 0);
        // Both edits go through the window's own bridges while the mode is on. The checks after
        // the scope show that neither reached the user's whitelist or the stored scenes.
        whitelist.add(QStringLiteral("org.example.Other"), QStringLiteral("Other"));
        scenes.addCustomScene();
    }
    EXPECT_EQ(settings->whitelist.get(), std::vector<QString>{QStringLiteral("org.example.Private")});
    // Whether anything was written at all is left open. If there is a stored copy, it must hold
    // the user's one entry.
    if (const auto saved = stored()) { // nothing of the demo is saved
        EXPECT_EQ(saved->whitelist.get(), std::vector<QString>{QStringLiteral("org.example.Private")});
    }
    EXPECT_FALSE(UserDefaults::standard() && UserDefaults::standard()->contains(QString::fromLatin1(SceneConfigManager::scenesKey)));

    demo.isDemoModeActive = false;
    // A bridge made after the mode ends reads the user's settings again, so it has the one private
    // entry and not the samples.
    ApplicationListBridge whitelist(OrvoApplicationListKind::whitelist);
    EXPECT_EQ(whitelist.rows()->count(), 1);
}

// Adding a system application to the blacklist takes two steps. add() only emits
// systemApplicationWarning and leaves the list alone, and confirmAdd() then writes the id. Other
// applications go in with add() at once.
TEST_F(SettingsBridgesTest, BlacklistingASystemApplicationWaitsForConfirmation)
{
    auto settings = install();
    ApplicationListBridge blacklist(OrvoApplicationListKind::blacklist);
    std::vector<QString> warned;
    QObject::connect(&blacklist, &ApplicationListBridge::systemApplicationWarning, [&](const QString& id, const QString&) { warned.push_back(id); });
    // Checked before front() is called, which is undefined on an empty list.
    ASSERT_FALSE(AppInfo::systemBundleIdPrefixes().empty());
    // Built from the first prefix in the table, so the id stays a system one when the table
    // changes.
    const QString system = AppInfo::systemBundleIdPrefixes().front() + QStringLiteral("panel");
    ASSERT_TRUE(AppInfo::isSystemBundleId(system));

    blacklist.add(system, QStringLiteral("Panel"));
    EXPECT_EQ(warned, std::vector<QString>{system});
    EXPECT_TRUE(settings->blacklist.get().empty());
    blacklist.confirmAdd(system);
    EXPECT_EQ(settings->blacklist.get(), std::vector<QString>{system});
    blacklist.remove(system); // never asks
    EXPECT_TRUE(settings->blacklist.get().empty());
    blacklist.add(QStringLiteral("org.example.Game"), QStringLiteral("Game"));
    EXPECT_EQ(settings->blacklist.get(), std::vector<QString>{QStringLiteral("org.example.Game")});
    // Still the one warning from the first add: confirming, removing and adding an ordinary
    // application raise no more.
    EXPECT_EQ(warned.size(), 1u);
}

// Rows carry the stored key and a name; outside text is kept as it is (the view shows it plain).
TEST_F(SettingsBridgesTest, RowsKeepOddNamesAndKeysAndHaveNoIconWhenThereIsNone)
{
    auto settings = install();
    // The longest id taken, and markup (without the "/" no id holds).
    const QString longKey = QString(512, QLatin1Char('a'));
    // The last id mixes Latin with right-to-left letters, which must not be reordered or dropped
    // on the way to the rows.
    settings->whitelist = {longKey, QStringLiteral("<b>bold"), QStringLiteral("org.example.\u05E9\u05DC\u05D5\u05DD")};
    ApplicationListBridge whitelist(OrvoApplicationListKind::whitelist);
    const auto& rows = whitelist.rows()->rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].bundleIdentifier, longKey);
    EXPECT_EQ(rows[1].bundleIdentifier, QStringLiteral("<b>bold"));
    for (const auto& row : rows) {
        // None of these ids belongs to a known application, yet each row still needs some text to
        // show.
        EXPECT_FALSE(row.displayName.isEmpty());
        EXPECT_TRUE(row.iconSource.isEmpty()); // no desktop entry: the view draws the generic symbol
    }
}

// A listed id is shown by its application's name; an id no installed application has (the
// defaults' ids of other systems) shows quietly as itself.
TEST_F(SettingsBridgesTest, ListedIdsShowTheirApplicationsNameAndUnknownOnesShowThemselves)
{
    test::FakeWorkspace workspace;
    // The entry is registered before the bridge is made, so that it is there when the rows look up
    // their names.
    workspace.addDesktopEntry(QStringLiteral("org.example.ListedEditor"), QStringLiteral("/usr/share/applications/org.example.ListedEditor.desktop"),
                              QStringLiteral("Text Editor"));
    auto settings = install();
    settings->whitelist = {QStringLiteral("org.example.ListedEditor"), QStringLiteral("com.example.finder")};
    ApplicationListBridge whitelist(OrvoApplicationListKind::whitelist);
    const auto& rows = whitelist.rows()->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].displayName, QStringLiteral("Text Editor"));
    EXPECT_TRUE(rows[0].installed);
    // With no entry to take a name from, the id itself is the name, and installed is false so that
    // the view can tell the two cases apart.
    EXPECT_EQ(rows[1].displayName, QStringLiteral("com.example.finder"));
    EXPECT_FALSE(rows[1].installed);
}

// The defaults carry several systems' ids for one role: the lists show those installed here and the
// user's own entries, installed or not, and the stored list keeps every id.
TEST_F(SettingsBridgesTest, DefaultIdsOfApplicationsNotInstalledAreLeftOutOfTheRows)
{
    test::FakeWorkspace workspace;
    workspace.addDesktopEntry(QStringLiteral("org.gnome.Nautilus"), QStringLiteral("/usr/share/applications/org.gnome.Nautilus.desktop"),
                              QStringLiteral("Files"));
    auto settings = install();
    std::vector<QString> stored = UserSettings::defaultWhitelist();
    // Not one of the defaults, so it counts as the user's own entry and keeps its row although
    // nothing installed has that id.
    stored.push_back(QStringLiteral("org.example.RemovedLater"));
    // A default id with a window suffix. It gets no row either, so it is treated like the default
    // it extends and not like an entry of the user's.
    stored.push_back(QStringLiteral("com.apple.finder#window:2"));
    settings->whitelist = stored;
    ApplicationListBridge whitelist(OrvoApplicationListKind::whitelist);
    GeneralSettingsBridge general(AppState::shared().settings, recordingEffects());

    std::vector<QString> shown;
    for (const auto& row : whitelist.rows()->rows())
        shown.push_back(row.displayName + QLatin1Char('|') + row.bundleIdentifier);
    EXPECT_EQ(shown, (std::vector<QString>{QStringLiteral("Files|org.gnome.Nautilus"),
                                           QStringLiteral("org.example.RemovedLater|org.example.RemovedLater")}));
    // Stricter than the whitelist's rows: RemovedLater has a row there but none here, which leaves
    // the one installed application.
    ASSERT_EQ(general.dockExclusions()->rows().size(), 1u);
    EXPECT_EQ(general.dockExclusions()->rows()[0].bundleIdentifier, QStringLiteral("org.gnome.Nautilus"));
    // The filter works on the rows alone. Showing the lists must not rewrite the setting, or ids
    // meant for another system would be lost.
    EXPECT_EQ(settings->whitelist.get(), stored);
}

// The selected tab can change in two ways, by a posted switchSettingsTab or by setValue(), and
// each refuses what does not exactly name a tab. The title follows the selection, and
// valuesChanged goes out only for a real change.
TEST_F(SettingsBridgesTest, TheWindowBridgeSelectsOnlyTabsWithAViewAndFollowsSwitchRequests)
{
    install();
    SettingsWindowBridge window;
    EXPECT_EQ(window.value("selectedTab"), "general");
    auto& center = NotificationCenter::defaultCenter();
    center.post(AppNotifications::switchSettingsTab, SettingsTab::whitelist);
    EXPECT_EQ(window.value("selectedTab"), "whitelist");
    EXPECT_EQ(window.value("tabTitle"), "Whitelist");
    // The text is a tab's raw value, but the notification must carry a SettingsTab, so a string is
    // not taken. setValue() is the other way round and takes strings.
    center.post(AppNotifications::switchSettingsTab, QStringLiteral("blacklist")); // not a tab: ignored
    EXPECT_EQ(window.value("selectedTab"), "whitelist");
    center.post(AppNotifications::switchSettingsTab, SettingsTab::privacy);
    EXPECT_EQ(window.value("selectedTab"), "privacy");
    // Raw values compare exactly, and only a string names a tab.
    for (const QVariant& refused : {QVariant("Blacklist"), QVariant(3), QVariant(QStringList{"blacklist"}), QVariant()})
        window.setValue("selectedTab", refused);
    EXPECT_EQ(window.value("selectedTab"), "privacy");
    // The empty string is accepted and means no tab, with an empty title. An invalid QVariant,
    // refused just above, does not mean the same.
    window.setValue("selectedTab", "");
    EXPECT_EQ(window.value("selectedTab"), "");
    EXPECT_EQ(window.value("tabTitle"), "");
    QStringList tabs;
    for (const auto& row : SettingsWindowBridge::sidebarRows())
        tabs.append(row.toMap().value("tab").toString());
    // The order is checked as well as the content, because the sidebar shows the rows as they
    // come.
    EXPECT_EQ(tabs, (QStringList{"general", "privacy", "whitelist", "blacklist", "activityHistory", "scenes", "appRules", "advanced", "about"}));

    // The sidebar is shown or hidden by the view's toggle or by a Bool; anything else changes nothing.
    int announced = 0;
    QObject::connect(&window, &SettingsWindowBridge::valuesChanged, [&] { ++announced; });
    window.toggleSidebar();
    EXPECT_EQ(window.value("sidebarVisible"), false);
    for (const QVariant& refused : {QVariant("true"), QVariant(1), QVariant()})
        window.setValue("sidebarVisible", refused);
    window.setValue("selectedTab", ""); // the tab it shows already
    EXPECT_EQ(window.value("sidebarVisible"), false);
    // Only the toggle counts. The three refused values and the tab selected again add nothing.
    EXPECT_EQ(announced, 1);
    window.setValue("sidebarVisible", true);
    EXPECT_EQ(window.value("sidebarVisible"), true);
    EXPECT_EQ(announced, 2);
}

// The menu offers running applications first, then installed ones, never what the list holds,
// never this application, and narrows by name or id.
TEST_F(SettingsBridgesTest, TheAddMenuOffersWhatIsNotListedAndReadsOnlyApplicationEntries)
{
    AddApplicationMenuBridge::Sources sources;
    // Of these four only one is offered: pid 11 has no id, pid 12 is this application itself, and
    // pid 13 repeats the id of pid 10.
    sources.runningApplications = [] {
        return std::vector<AppInfo>{AppInfo(10, QStringLiteral("org.example.Editor"), QStringLiteral("Editor")),
                                    AppInfo(11, std::nullopt, QStringLiteral("no id")),
                                    AppInfo(12, QStringLiteral("com.brumix.Orvo"), QStringLiteral("Orvo")),
                                    AppInfo(13, QStringLiteral("org.example.Editor"), QStringLiteral("Editor"))};
    };
    // Viewer is excluded below and Editor is already offered as running, so only Atlas is left for
    // the installed section.
    sources.installedApplications = [] {
        return std::vector<std::pair<QString, QString>>{{"org.example.Viewer", "Viewer"}, {"org.example.Editor", "Editor"}, {"org.example.Atlas", "atlas"}};
    };
    sources.ownBundleIdentifier = QStringLiteral("com.brumix.Orvo");
    AddApplicationMenuBridge menu(AddApplicationMenuBridge::Mode::whitelist, sources);
    menu.setValue("excluded", QStringList{QStringLiteral("org.example.Viewer")});
    // Reads the sources and builds the candidates from them.
    menu.refresh();
    std::vector<std::pair<QString, QString>> offered;
    for (const auto& row : menu.candidates()->rows())
        offered.emplace_back(row.bundleIdentifier, row.section);
    EXPECT_EQ(offered, (std::vector<std::pair<QString, QString>>{{"org.example.Editor", "Running Applications"},
                                                                 {"org.example.Atlas", "Installed Applications"}}));
    EXPECT_EQ(menu.value("canChooseFile"), false);
    // Case does not matter: "ATL" finds the application named "atlas".
    menu.setValue("filterText", QStringLiteral("ATL"));
    ASSERT_EQ(menu.candidates()->count(), 1);
    EXPECT_EQ(menu.candidates()->bundleIdentifierAt(0), "org.example.Atlas");
    // A value of another kind writes nothing; a list from QML arrives as a list of variants.
    const std::pair<const char*, QVariant> refused[] = {
        {"filterText", 5},
        {"excluded", QStringLiteral("org.example.Atlas")},
        {"excluded", QVariantList{QStringLiteral("org.example.Atlas"), 3}},
        {"title", QStringLiteral("Add")},
    };
    for (const auto& [key, value] : refused)
        menu.setValue(key, value);
    EXPECT_EQ(menu.value("filterText"), "ATL");
    EXPECT_EQ(menu.value("title"), "Add to Whitelist");
    // Shows that the refused lists were dropped whole. Had the mixed list been taken up to its bad
    // element, Atlas would be excluded and the count would be 0.
    EXPECT_EQ(menu.candidates()->count(), 1);
    menu.setValue("excluded", QVariantList{QStringLiteral("org.example.Viewer"), QStringLiteral("org.example.Atlas")});
    EXPECT_EQ(menu.candidates()->count(), 0);

    // A process that only its pid names is offered to the lists that drop it when it ends, not
    // to a scene's.
    sources.runningApplications = [] { return std::vector<AppInfo>{AppInfo(42, QStringLiteral("com.lumbra.unknown.42"), QStringLiteral("script"))}; };
    // No installed source at all, which refresh() has to accept. The one process is then the only
    // possible candidate, so the counts below speak of it alone.
    sources.installedApplications = nullptr;
    AddApplicationMenuBridge everyList(AddApplicationMenuBridge::Mode::whitelist, sources);
    everyList.refresh();
    EXPECT_EQ(everyList.candidates()->count(), 1);
    // Processes are offered unless this is turned off, as the menu just above shows.
    sources.offersProcesses = false;
    AddApplicationMenuBridge sceneList(AddApplicationMenuBridge::Mode::whitelist, sources);
    sceneList.refresh();
    EXPECT_EQ(sceneList.candidates()->count(), 0);

    // Desktop entries picked as files.
    const QString dir = test::dataHome() + QStringLiteral("/picked");
    QDir().mkpath(dir);
    // Writes a file and returns its path. The QFile is closed when the lambda returns, so the
    // content is on disk before readDesktopFile() opens it.
    const auto write = [&](const QString& name, const QByteArray& content) {
        QFile file(dir + QLatin1Char('/') + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    };
    // The id comes from the file name without its suffix and the name from the Name key, markup
    // and all.
    const auto app = menu.readDesktopFile(write("org.example.Tool.desktop", "[Desktop Entry]\nType=Application\nName=<i>Tool</i>\nExec=tool\n"));
    EXPECT_EQ(app.value("bundleIdentifier"), "org.example.Tool");
    EXPECT_EQ(app.value("displayName"), "<i>Tool</i>");
    const QString invalid = QStringLiteral("Invalid application for whitelist.");
    EXPECT_EQ(menu.readDesktopFile(write("link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org\n")).value("error"), invalid);
    // The content would do, but the suffix is wrong, so the name of the file counts as well as
    // what is in it.
    EXPECT_EQ(menu.readDesktopFile(write("notes.txt", "[Desktop Entry]\nType=Application\nName=x\n")).value("error"), invalid);
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    // The literal is split so that the E is not read as one more hex digit of the escape before
    // it.
    EXPECT_EQ(menu.readDesktopFile(write("binary.desktop", QByteArray("\x7f" "ELF\0\0\x01", 7))).value("error"), invalid);
    EXPECT_EQ(menu.readDesktopFile(dir + QStringLiteral("/missing.desktop")).value("error"), invalid);
    // A valid entry, but its id has been in the excluded list since the last accepted setValue(),
    // so it gets a message of its own.
    EXPECT_EQ(menu.readDesktopFile(write("org.example.Viewer.desktop", "[Desktop Entry]\nType=Application\nName=Viewer\n")).value("error"),
              "App is already in the whitelist.");
    const auto unnamed = menu.readDesktopFile(write("org.example.Bare.desktop", "[Desktop Entry]\nType=Application\n"));
    EXPECT_EQ(unnamed.value("displayName"), "org.example.Bare");
}

// Builds the action expected for one edit. Ids and values are both text, whatever type the setting
// has.
OrvoPresentationAction setValue(const char* id, const char* value)
{
    return OrvoPresentationAction::settings({OrvoSettingsAction::SetValue{QString::fromUtf8(id), QString::fromUtf8(value)}});
}

// The adapter shows the snapshot and turns each edit into one action carrying the value as text.
TEST_F(SettingsBridgesTest, TheAdapterSendsOneActionPerEditWithTheValueAsText)
{
    OrvoPresentationContext<OrvoSettingsPresentationState> context;
    // The snapshot holds both lists, and the selected tab decides which one listKind() and
    // listRows() show.
    context.state.selectedTab = SettingsTab::blacklist;
    context.state.general = OrvoGeneralSettingsPresentation{};
    context.state.whitelist = OrvoApplicationListPresentation{OrvoApplicationListKind::whitelist, {{"a", "A", {}}}};
    context.state.blacklist = OrvoApplicationListPresentation{OrvoApplicationListKind::blacklist, {{"b", "B", {}}, {"c", "C", {}}}};
    auto sink = std::make_shared<test::RecordingActionSink>();
    OrvoSettingsPresentationAdapter adapter(context, sink);
    EXPECT_TRUE(adapter.hasList());
    EXPECT_EQ(adapter.listKind(), "blacklist");
    EXPECT_EQ(adapter.listRows()->bundleIdentifiers(), (QStringList{"b", "c"}));

    // The text depends on the field's type and not only on the number: a byte count is written
    // without a fraction, a percentage keeps one as "85.0", and a timeout of 900.7 is cut to
    // "900".
    adapter.setGeneralValue("pressureIdleMultiplier", 0.35);
    adapter.setGeneralValue("swapPressureBytes", 8589934592.0);
    adapter.setGeneralValue("ramPressurePercent", 85.0);
    adapter.setGeneralValue("quitTimeout", 900.7);
    adapter.setGeneralValue("enableAutoQuit", true);
    adapter.setGeneralValue("defaultAppPolicy", QStringLiteral("keepRunning"));
    adapter.setGeneralValue("appLanguage", QStringLiteral("zh-Hans"));
    adapter.setGeneralValue("quitTimeout", std::numeric_limits<double>::quiet_NaN()); // refused
    adapter.selectTab("general");
    // Having no tab selected travels as the word "none", not as empty text.
    adapter.selectTab("");
    adapter.chooseApplication("blacklist");
    adapter.removeApplication("blacklist", "c");
    const std::vector<OrvoPresentationAction> expected{
        setValue("general.pressureIdleMultiplier", "0.35"),
        setValue("general.swapPressureBytes", "8589934592"),
        setValue("general.ramPressurePercent", "85.0"),
        setValue("general.quitTimeout", "900"),
        setValue("general.enableAutoQuit", "true"),
        setValue("general.defaultAppPolicy", "keepRunning"),
        setValue("general.appLanguage", "zh-Hans"),
        setValue("selectedTab", "general"),
        setValue("selectedTab", "none"),
        OrvoPresentationAction::settings({OrvoSettingsAction::ChooseApplication{"blacklist"}}),
        OrvoPresentationAction::settings({OrvoSettingsAction::RemoveApplication{"blacklist", "c"}}),
    };
    // Twelve calls give eleven actions, as the NaN sends nothing. The whole list is compared, so
    // an extra or reordered action fails too.
    EXPECT_EQ(sink->actions, expected);

    // The list adapter shows the placeholder for a tab that is not a list, or a list the snapshot lacks.
    context.state.selectedTab = SettingsTab::general;
    EXPECT_FALSE(OrvoSettingsPresentationAdapter(context, sink).hasList());
    context.state.selectedTab = SettingsTab::whitelist;
    // The blacklist is still in the snapshot here and must not be shown in place of the whitelist
    // that is gone.
    context.state.whitelist.reset();
    EXPECT_FALSE(OrvoSettingsPresentationAdapter(context, sink).hasList());
    context.state = {};
    OrvoSettingsPresentationAdapter empty(context, sink);
    EXPECT_FALSE(empty.hasGeneral());
    EXPECT_TRUE(empty.generalValues().isEmpty());
}

// The rules' summary: what each card shows and sends, the real shortcut on the shortcut card.
TEST_F(SettingsBridgesTest, TheAppRulesSummaryShowsEachRuleAndSendsItsCardsValues)
{
    OrvoPresentationContext<OrvoSettingsPresentationState> context;
    context.state.selectedTab = SettingsTab::appRules;
    // The timeout of 90.9 seconds is there to part the two texts: the label rounds 1.515 minutes
    // to "2m", while the value to send drops the fraction and is "90".
    OrvoAppRuleSettingsRow editor{"org.example.Editor", "Editor", {}, true, 90.9, false, std::nullopt, 0};
    OrvoAppRuleSettingsRow player{"org.example.Player", "Player", {}, false, 300, true, std::uint16_t(40), shortcutkeys::kCommand | shortcutkeys::kShift};
    context.state.appRules = OrvoAppRulesSettingsPresentation{"org.example.Player", {editor, player}};
    auto sink = std::make_shared<test::RecordingActionSink>();
    OrvoSettingsPresentationAdapter adapter(context, sink);
    ASSERT_TRUE(adapter.hasAppRules());
    EXPECT_EQ(adapter.appRuleSelection(), "org.example.Player");
    const auto rows = adapter.appRuleRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toMap().value("timeoutText"), "2m");
    EXPECT_EQ(rows[0].toMap().value("timeoutValue"), "90");
    EXPECT_EQ(rows[0].toMap().value("shortcutText"), "");
    // Expected through the same displayText(), so this checks that key code and modifiers both
    // reach it, not how a shortcut is spelled.
    EXPECT_EQ(rows[1].toMap().value("shortcutText"), shortcutkeys::displayText(40, shortcutkeys::kCommand | shortcutkeys::kShift));
    EXPECT_FALSE(rows[1].toMap().value("enableAutoQuit").toBool());

    adapter.selectAppRule("org.example.Editor");
    adapter.chooseApplication("appRules");
    adapter.removeApplication("appRules", "org.example.Player");
    // The id is sent as given, whereas setGeneralValue() puts "general." in front of its key.
    adapter.editAppRule("appRules.proxyShortcut", "record");
    const std::vector<OrvoPresentationAction> expected{
        setValue("appRules.selectedBundleIdentifier", "org.example.Editor"),
        OrvoPresentationAction::settings({OrvoSettingsAction::ChooseApplication{"appRules"}}),
        OrvoPresentationAction::settings({OrvoSettingsAction::RemoveApplication{"appRules", "org.example.Player"}}),
        setValue("appRules.proxyShortcut", "record"),
    };
    EXPECT_EQ(sink->actions, expected);
}

// The unit is chosen before rounding, so 59.6 stays in seconds and reads "60s", while 60 reads
// "1m". Minutes round half to even: 90 seconds is 1.5 and gives 2, 150 is 2.5 and also gives 2,
// 210 is 3.5 and gives 4. NaN counts as 0, and infinity is clamped before it is written as
// minutes.
TEST(AppRuleTimeoutText, SecondsUnderAMinuteElseMinutesRoundedHalfToEven)
{
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, const char*> texts[] = {{0, "0s"},    {45, "45s"},   {59.4, "59s"},  {59.6, "60s"},  {60, "1m"},
                                                    {90, "2m"},   {150, "2m"},   {210, "4m"},    {900, "15m"},   {3600, "60m"},
                                                    {-5, "-5s"},  {std::nan(""), "0s"},          {inf, "153722867280912928m"}};
    for (const auto& [seconds, text] : texts)
        EXPECT_EQ(OrvoSettingsPresentationAdapter::appRuleTimeoutText(seconds), text) << seconds;
    // The card sends the current value as whole seconds, the fraction dropped; clamped to 64 bits.
    const std::pair<double, const char*> values[] = {{300.0, "300"},
                                                     {90.9, "90"},
                                                     {-90.9, "-90"},
                                                     {std::nan(""), "0"},
                                                     {inf, "9223372036854774784"},
                                                     {-inf, "-9223372036854774784"},
                                                     {1e300, "9223372036854774784"}};
    // The limit 9223372036854774784 is 2^63 - 1024, the largest double below 2^63. Clamping to it
    // keeps the conversion to a 64-bit integer in range, which C++ leaves undefined otherwise. The
    // negative limit mirrors it.
    for (const auto& [seconds, value] : values)
        EXPECT_EQ(OrvoSettingsPresentationAdapter::appRuleTimeoutValue(seconds), value) << seconds;
}

// The text is the shortest that reads back as the same double, so 0.1 + 0.2 needs all 17 digits
// while 0.35 needs two. A whole number gets ".0", except where the text already has an exponent,
// as for 1e21.
TEST(PresentationValueText, DoublesReadBackAndWholeNumbersKeepAFraction)
{
    EXPECT_EQ(presentationDoubleText(85), "85.0");
    EXPECT_EQ(presentationDoubleText(0.35), "0.35");
    EXPECT_EQ(presentationDoubleText(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(presentationDoubleText(1e21), "1e+21");
}

} // namespace
} // namespace orvo
