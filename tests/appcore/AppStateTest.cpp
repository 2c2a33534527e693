/*
 * Checks how the shared AppState wires its services together, over a fake workspace and a clock
 * the tests move by hand. createServices() connects the services to one settings object and one
 * history, and startBackgroundServices() then begins the watching, so tests of running behaviour
 * call both in that order. Changes are made through the settings, the scenes or a posted
 * notification, and their effect is read from another service, a fake or a file. The state and
 * several of its helpers are process-wide, so each test must leave them as it found them, with
 * resetShared() taking the services down.
 */
#include "appcore/AppState.h"
#include "appcore/StatusFileWriter.h"
#include "lease/AIAppLeaseManager.h"
#include "platform/PerformanceDiagnostics.h"
#include "support/FakeHelperToolClient.h"
#include "support/TestEnvironment.h"
#include "autoquit/AutoQuitEngine.h"
#include "autoquit/InstantTaskMonitor.h"
#include "history/NotificationManager.h"
#include "protection/SmartSuggestionManager.h"
#include "history/ActivityHistoryStore.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/DistributedNotificationCenter.h"
#include "portability/CloudSyncManager.h"
#include "portability/PortableSettingsStore.h"
#include "portability/SyncFolderStore.h"
#include "vocabulary/AppInfo.h"
#include "processes/ProcessMonitor.h"
#include "protection/MediaRemoteProvider.h"
#include "protection/VideoAssertionMonitor.h"
#include "protection/AudioActivityMonitor.h"
#include "protection/SmartGuardManager.h"
#include "protection/SystemResourceMonitor.h"
#include "settings/AppNotifications.h"
#include "settings/FocusDistributionBoundary.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"
#include "support/FakeDistributedNotificationCenter.h"
#include "support/FakeUserNotificationCenter.h"
#include "support/FakeWorkspace.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>

namespace orvo {
namespace {

// The application root and the name cache outlive a single test, so both are cleared before and
// after each one. Clearing beforehand also covers leftovers from tests outside this fixture.
class AppStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppState::resetShared();
        AppInfo::clearNameCache();
        // A fresh object for each test, so no setting or history is carried over from the one
        // before.
        defaults = std::make_shared<UserDefaults>();
    }
    void TearDown() override
    {
        // TearDown runs before the members are destroyed, so the services go while the scheduler
        // and the workspace still exist.
        AppState::resetShared();
        AppInfo::clearNameCache();
    }

    // The tests do not pass the scheduler or the workspace to the state; having them alive is
    // enough for the services to use them. Delayed work waits for advance() or runPending().
    test::ManualScheduler scheduler;
    test::FakeWorkspace workspace;
    std::shared_ptr<UserDefaults> defaults;
};

TEST_F(AppStateTest, ServicesShareTheLiveSettingsAndRecordIntoTheRootHistory)
{
    auto& state = AppState::shared();
    state.createServices(defaults);
    ASSERT_TRUE(state.settings.get());
    ASSERT_TRUE(state.processMonitor && state.autoQuitEngine && state.smartGuardManager && state.activityHistoryStore);
    // These compare pointers, not values: a service holding an equal copy would miss later edits.
    EXPECT_EQ(state.processMonitor->settings, state.settings.get());
    EXPECT_EQ(state.autoQuitEngine->settings.get(), state.settings.get());

    // One list edit has to leave exactly one event, which shows that the settings record into the
    // history of this root.
    state.settings.get()->toggleWhitelist(QStringLiteral("org.example.Editor"));
    const auto& events = state.activityHistoryStore->events.get();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front().bundleId, QStringLiteral("org.example.Editor"));
    EXPECT_EQ(events.front().category, ActivityHistoryEvent::Category::ruleChange);

    // A replaced settings object reaches every service, and records through the same root.
    auto replacement = std::shared_ptr<UserSettings>(UserSettings::load(defaults));
    state.useSettings(replacement);
    EXPECT_EQ(state.processMonitor->settings, replacement);
    EXPECT_EQ(state.autoQuitEngine->settings.get(), replacement);
    replacement->toggleBlacklist(QStringLiteral("org.example.Player"));
    // The event of the first object is kept and the replacement adds one: 1 + 1 = 2.
    EXPECT_EQ(state.activityHistoryStore->events.get().size(), 2u);
}

TEST_F(AppStateTest, ListEditsRecordTheInstalledApplicationsDisplayName)
{
    // The name cache was emptied in SetUp, so the name has to come from this entry and not from an
    // earlier lookup.
    workspace.addDesktopEntry(QStringLiteral("org.example.Editor"), QStringLiteral("/usr/share/applications/org.example.Editor.desktop"),
                              QStringLiteral("Text Editor"));
    auto& state = AppState::shared();
    state.createServices(defaults);
    auto settings = state.settings.get();

    // A variant key is named after its base's installed entry.
    settings->toggleWhitelist(QStringLiteral("org.example.Editor#profile:Work"));
    ASSERT_EQ(state.activityHistoryStore->events.get().size(), 1u);
    const ActivityHistoryEvent added = state.activityHistoryStore->events.get().front();
    EXPECT_EQ(added.bundleId, QStringLiteral("org.example.Editor#profile:Work"));
    EXPECT_EQ(added.appName, QStringLiteral("Text Editor"));
    EXPECT_EQ(added.message, QStringLiteral("Added Text Editor to Whitelist"));
    // The history takes its time from the scheduler's clock, which has not moved since the edit,
    // so an exact comparison holds.
    EXPECT_EQ(added.timestamp, scheduler.wallNow());

    // An application that is not installed is named by its identifier.
    scheduler.advance(1);
    settings->toggleBlacklist(QStringLiteral("org.example.Missing"));
    ASSERT_EQ(state.activityHistoryStore->events.get().size(), 2u);
    // The newest event is at the front, so the second edit is read from the same place as the
    // first.
    const ActivityHistoryEvent missing = state.activityHistoryStore->events.get().front();
    EXPECT_EQ(missing.appName, QStringLiteral("org.example.Missing"));
    EXPECT_EQ(missing.message, QStringLiteral("Added org.example.Missing to Blacklist"));

    // The wiring lives as long as the services: a torn-down root leaves no resolver behind.
    AppState::resetShared();
    // The desktop entry is still in the workspace, so "Text Editor" here would mean that the
    // resolver of the destroyed root is still installed.
    EXPECT_EQ(UserSettings::resolveName(QStringLiteral("org.example.Editor")), QStringLiteral("org.example.Editor"));
}

TEST_F(AppStateTest, QuitAllRequestQuitsAfterASecondAndSparesTheWhitelist)
{
    workspace.addApp({.pid = 4101, .bundleIdentifier = QStringLiteral("org.example.Editor"), .name = QStringLiteral("Editor")});
    workspace.addApp({.pid = 4102, .bundleIdentifier = QStringLiteral("org.example.Keep"), .name = QStringLiteral("Keep")});

    auto& state = AppState::shared();
    state.createServices(defaults);
    state.settings.get()->whitelist = std::vector<QString>{QStringLiteral("org.example.Keep")};
    // A process counts as alive until it has been asked to terminate, as if each application quit
    // at the first request. The pids are invented, so the real process table could not answer for
    // them.
    state.processMonitor->setLivenessProbe([&](pid_t pid, std::optional<std::uint64_t>) {
        const auto& asked = workspace.terminateRequests;
        return std::find(asked.begin(), asked.end(), pid) == asked.end();
    });
    state.startBackgroundServices();
    scheduler.runPending();
    // Drops requests made during the start, so the final comparison holds what quit-all asked for
    // and nothing else.
    workspace.terminateRequests.clear();

    NotificationCenter::defaultCenter().post(AppNotifications::quitAllRequested);
    // The clock stands at 0.9 s after the request here and at 1.1 s after the next step, one on
    // each side of the one-second wait.
    scheduler.advance(0.9);
    EXPECT_TRUE(workspace.terminateRequests.empty()) << "quit all waits one second";
    scheduler.advance(0.2);
    // Leaves time for any follow-up. A second request to 4101 or a late one to 4102 would show in
    // the exact comparison below.
    scheduler.advance(2);
    EXPECT_EQ(workspace.terminateRequests, std::vector<pid_t>{4101});
}

TEST_F(AppStateTest, PlaybackSourcesAreInstalledWhileTheServicesRun)
{
    // The addresses are taken before any service exists. What shared() returns changes when a
    // source is installed, so comparing addresses shows whether one is in place.
    MediaRemoteProvider* const providerPlaceholder = &MediaRemoteProvider::shared();
    VideoAssertionMonitor* const assertionPlaceholder = &VideoAssertionMonitor::shared();
    auto& state = AppState::shared();
    state.createServices(defaults);
    EXPECT_EQ(&MediaRemoteProvider::shared(), providerPlaceholder) << "nothing is watched before the services start";
    state.startBackgroundServices();
    EXPECT_NE(&MediaRemoteProvider::shared(), providerPlaceholder);
    EXPECT_NE(&VideoAssertionMonitor::shared(), assertionPlaceholder);

    // A torn-down root leaves no installed instance behind.
    AppState::resetShared();
    // The same placeholder must be back, since a leftover instance would belong to a root that is
    // gone.
    EXPECT_EQ(&MediaRemoteProvider::shared(), providerPlaceholder);
    EXPECT_EQ(&VideoAssertionMonitor::shared(), assertionPlaceholder);
}

TEST_F(AppStateTest, SceneSwitchesAreRecordedAndTheFocusFilterIsFollowedOnceStarted)
{
    test::FakeDistributedNotificationCenter distributed;
    // Installed before createServices(), so the services find the fake and not the real center.
    DistributedNotificationCenter::setDefaultCenter(&distributed);
    UserDefaults::setStandard(defaults);
    auto& state = AppState::shared();
    state.createServices(defaults);
    ASSERT_TRUE(state.sceneManager);
    const QUuid deepWork = state.sceneManager->addCustomScene(QStringLiteral("Deep Work"), QStringLiteral("i"), QStringLiteral("c"));
    state.sceneManager->activate(deepWork);
    const auto recorded = state.activityHistoryStore->events.get().size();
    // At least one, because adding the scene may be recorded as well as switching to it.
    EXPECT_GE(recorded, 1u) << "a scene switch lands in the history";

    const QString changed = FocusDistributionBoundary::current().changedNotificationName;
    // Creating the services must not subscribe yet; the count of 1 after the start shows that the
    // start does it.
    EXPECT_EQ(distributed.observerCount(changed), 0u);
    state.startBackgroundServices();
    EXPECT_EQ(distributed.observerCount(changed), 1u) << "the Focus filter is followed once the services run";
    // The scene was activated by hand above. Without clearing it, the last expectation would hold
    // even if the filter did nothing.
    state.sceneManager->activeSceneId = std::nullopt;
    // The filter writes into the app-group suite, which the scenes are connected to from the start.
    UserDefaults::suite(FocusDistributionBoundary::current().suiteName)
        ->setString(QString::fromLatin1(SceneConfigManager::focusKey), QStringLiteral("Deep Work"));
    // Writing the value alone is not relied on: this notification tells the observer to read it.
    distributed.post(changed);
    scheduler.runPending();
    EXPECT_EQ(state.sceneManager->activeSceneId.get(), deepWork);

    // The root goes first because its services observe the fake center, a local that is destroyed
    // before TearDown runs. After that the default center and the standard defaults are given back
    // for the tests that follow.
    AppState::resetShared();
    DistributedNotificationCenter::setDefaultCenter(nullptr);
    UserDefaults::setStandard(nullptr);
}

// Monitoring replaces the placeholders with the sound-server monitors; with no server to reach
// (tests never reach the user's) they answer that nothing plays or records.
TEST_F(AppStateTest, MonitoringInstallsTheSoundServerMonitors)
{
    auto& state = AppState::shared();
    state.createServices(defaults);
    auto* guard = state.smartGuardManager;
    ASSERT_TRUE(guard);
    EXPECT_TRUE(dynamic_cast<ProtectionDecision::DummyAudio*>(guard->audioMonitor().get()));
    state.startBackgroundServices();
    auto* audio = dynamic_cast<AudioActivityMonitor*>(guard->audioMonitor().get());
    auto* resources = dynamic_cast<SystemResourceMonitor*>(guard->resourceMonitor().get());
    // The casts give null for any other type, so this proves the monitors were replaced and guards
    // the calls below.
    ASSERT_TRUE(audio && resources);
    EXPECT_FALSE(audio->isAudioPlaying());
    EXPECT_FALSE(resources->isMicrophoneInUse());
    EXPECT_FALSE(resources->isCameraInUse());
    scheduler.advance(60); // retries against the absent server stay quiet and harmless
    AppState::resetShared();
}

TEST_F(AppStateTest, SmartSuggestionsFollowTheLiveSettingsAndSceneAndAnAcceptedOneBecomesARule)
{
    test::FakeUserNotificationCenter center;
    UserNotificationCenter::setCurrent(&center);
    // Declared after center, so it is destroyed first, also when a failed ASSERT leaves the test
    // early. The current center is then reset before the fake it points to is gone.
    struct Restore {
        ~Restore() { UserNotificationCenter::setCurrent(nullptr); }
    } restore;
    auto& state = AppState::shared();
    state.createServices(defaults);
    auto& suggestions = SmartSuggestionManager::shared();
    ASSERT_TRUE(state.instantTaskMonitor);
    EXPECT_EQ(suggestions.settings, state.settings.get());
    EXPECT_EQ(state.instantTaskMonitor->settings, state.settings.get());

    SceneConfig scene;
    scene.name = QStringLiteral("Focus");
    // The list is set before the active id, so that the id can be found in it when it changes.
    state.sceneManager->scenes = {scene};
    state.sceneManager->activeSceneId = scene.id;
    // Checked without a scheduler step: the suggestions must hear of a scene change at once, and
    // of its clearing below as well.
    ASSERT_TRUE(suggestions.activeScene);
    EXPECT_EQ(suggestions.activeScene->id, scene.id);
    state.sceneManager->activeSceneId = std::nullopt;
    EXPECT_FALSE(suggestions.activeScene);

    const QString vlc = QStringLiteral("org.videolan.vlc");
    // The response carries all that is needed to make the rule: the application and the kind of
    // suggestion, here audioPlayback, which turns into enableAudioGuard.
    const QVariantMap userInfo{{QStringLiteral("target"), QStringLiteral("smartGuardSuggestion")},
                               {QStringLiteral("bundleId"), vlc},
                               {QStringLiteral("appName"), QStringLiteral("VLC")},
                               {QStringLiteral("suggestionKind"), QStringLiteral("audioPlayback")}};
    // Built from the application and the kind, so withdrawing it leaves suggestions for another
    // application or kind in place.
    const QString identifier = QStringLiteral("smart_suggestion_org.videolan.vlc_audioPlayback");
    // A click on the notification itself applies nothing.
    center.didReceiveResponse.emit({UserNotificationCenter::defaultActionIdentifier(), identifier,
                                    QStringLiteral("orvo.smartSuggestion.audioPlayback"), userInfo});
    EXPECT_FALSE(state.settings.get()->config(vlc));
    center.didReceiveResponse.emit({NotificationManager::smartSuggestionEnableActionIdentifier, identifier,
                                    QStringLiteral("orvo.smartSuggestion.audioPlayback"), userInfo});
    const auto rule = state.settings.get()->config(vlc);
    ASSERT_TRUE(rule);
    EXPECT_TRUE(rule->enableAudioGuard);
    // One call in all: accepting withdrew the notification, and the plain click before it withdrew
    // nothing.
    EXPECT_EQ(center.removedDeliveredCalls, std::vector<QStringList>{QStringList{identifier}});

    auto replacement = std::shared_ptr<UserSettings>(UserSettings::load(defaults));
    state.useSettings(replacement);
    EXPECT_EQ(suggestions.settings, replacement);
    EXPECT_EQ(state.instantTaskMonitor->settings, replacement);

    AppState::resetShared();
    // The suggestion manager is shared and outlives the root, so it has to let go of the settings
    // when the root is taken down.
    EXPECT_FALSE(suggestions.settings);
}

TEST_F(AppStateTest, TheStatusFileListsEveryActiveLeaseWhetherOrNotItsApplicationIsListed)
{
    // This is the one application added to the workspace, while leases are taken out under three
    // identifiers.
    workspace.addApp({.pid = 4201, .bundleIdentifier = QStringLiteral("org.example.Editor"), .name = QStringLiteral("Editor")});
    auto& state = AppState::shared();
    state.createServices(defaults);
    state.startBackgroundServices();
    scheduler.runPending();
    ASSERT_TRUE(state.aiAppLeaseManager && state.statusFileWriter);
    const QString home = test::dataHome() + QStringLiteral("/home");
    ASSERT_TRUE(QDir().mkpath(home));
    // Sends the file into the test's own data folder instead of the user's home. Set before
    // anything is written below.
    state.statusFileWriter->homeDirectory = [home] { return home; };

    state.aiAppLeaseManager->beginLease(QStringLiteral("org.example.Editor"), QStringLiteral("agent-1"), 600);
    // An application that quit while its lease runs, and one the listing does not show.
    state.aiAppLeaseManager->beginLease(QStringLiteral("org.example.Gone"), QStringLiteral("agent-2"), 600);
    // The variant has a key of its own. If it were folded into org.example.Editor, the file would
    // list two leases and not three.
    state.aiAppLeaseManager->beginLease(QStringLiteral("org.example.Editor#profile:Work"), QStringLiteral("agent-3"), 600);
    bool written = false;
    // The lambda captures nothing and takes parameters instead: a coroutine keeps its parameters
    // in its own frame, while captures would vanish with the temporary lambda at the end of this
    // statement. The reference stays valid because written outlives the coroutine.
    [](StatusFileWriter* writer, bool& done) -> QCoro::Task<void> {
        co_await writer->writeStatusFile();
        done = true;
    }(state.statusFileWriter, written);
    scheduler.runPending();
    // Without this the checks below could read a missing or older file.
    ASSERT_TRUE(written);

    QFile file(state.statusFileWriter->filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto leases = nlohmann::json::parse(file.readAll().toStdString())["aiLeases"];
    // No time has passed since the leases began, so none of them has run out and all three must be
    // there. The dump shows what was written if the count is off.
    EXPECT_EQ(leases.size(), 3u) << leases.dump();
    EXPECT_EQ(leases["org.example.Gone"]["holderId"], "agent-2");
    EXPECT_EQ(leases["org.example.Gone"]["status"], "active");
    EXPECT_EQ(leases["org.example.Editor#profile:Work"]["holderId"], "agent-3");
    AppState::resetShared();
}

TEST_F(AppStateTest, TheDiagnosticsSwitchReachesOurCountersAndTheHelperOncePerChange)
{
    // Created before the services, so that the call made at their start is counted too.
    test::FakeHelperToolClient helper;
    auto& diagnostics = PerformanceDiagnostics::shared();
    // The counters are shared by the whole process; this gives the test a known starting point
    // whatever ran before.
    diagnostics.setEnabled(false);
    auto& state = AppState::shared();
    state.createServices(defaults);
    scheduler.runPending();
    EXPECT_EQ(helper.diagnosticsSwitchCalls, std::vector<bool>{false}) << "the helper hears the setting once at start";

    auto settings = state.settings.get();
    settings->enablePerformanceDiagnostics = true;
    // The second assignment repeats the value on purpose and must not produce a second call.
    settings->enablePerformanceDiagnostics = true;
    scheduler.runPending();
    EXPECT_TRUE(diagnostics.isEnabled());
    EXPECT_EQ(helper.diagnosticsSwitchCalls, (std::vector<bool>{false, true}));

    // A replacement that says the same tells the helper nothing new; one that differs does.
    auto same = std::shared_ptr<UserSettings>(UserSettings::load(defaults));
    // Brings the replacement to the value already in force before it is handed over, so the swap
    // itself changes nothing.
    same->enablePerformanceDiagnostics.setQuietly(true);
    state.useSettings(same);
    same->enablePerformanceDiagnostics = false;
    scheduler.runPending();
    EXPECT_FALSE(diagnostics.isEnabled());
    // Checks both steps at once: a call caused by the swap would show as a second true before the
    // last false.
    EXPECT_EQ(helper.diagnosticsSwitchCalls, (std::vector<bool>{false, true, false}));
    AppState::resetShared();
}

// The scenes live in the app-group suite. The list an earlier version left in the standard defaults
// is no edit of this device: sync starts on the suite's list and never sends the old one.
TEST_F(AppStateTest, SyncStartsOnTheScenesOfTheAppGroupSuite)
{
    // The standard defaults and the suite are shared objects, so they are dropped here to start
    // without values from other tests, and again at the end to leave none behind.
    UserDefaults::resetSharedInstances();
    const QString folder = test::dataHome() + QStringLiteral("/sync");
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto stale = SceneConfig::make(QUuid(QStringLiteral("5CA1E000-0000-4000-8000-000000000001")), QStringLiteral("Stale"),
                                         QStringLiteral("moon"), QStringLiteral("blue"), true);
    const auto kept = SceneConfig::make(QUuid(QStringLiteral("5CA1E000-0000-4000-8000-000000000002")), QStringLiteral("Kept"),
                                        QStringLiteral("moon"), QStringLiteral("green"), true);
    const QString scenesKey = QString::fromLatin1(SceneConfigManager::scenesKey);
    // The old list goes into the standard defaults and the current one into the suite. The two
    // differ in id, name and colour, so the list that was sent can be told apart.
    UserDefaults::standard()->setData(scenesKey, dumpJson(encodeJson(std::vector<SceneConfig>{stale})));
    UserDefaults::suite(FocusDistributionBoundary::current().suiteName)->setData(scenesKey, dumpJson(encodeJson(std::vector<SceneConfig>{kept})));
    defaults->setString(QString::fromLatin1(CloudSyncManager::kSyncFolderKey), folder);
    {
        // Sync is switched on in the stored settings, because createServices() loads them itself.
        // The flush makes sure they are written before that happens.
        auto settings = UserSettings::load(defaults);
        settings->enableCloudSync = true;
        settings->save();
        settings->flush();
    }

    AppState::shared().createServices(defaults);
    // Gives the sync time to send before the folder is read.
    scheduler.advance(1);
    // A second store on the same folder under another device name reads what was sent, as another
    // device would.
    PortableSettingsStore sent(std::make_shared<SyncFolderStore>(folder, QStringLiteral("reader")));
    ASSERT_TRUE(sent.synchronize());
    const auto profile = sent.readProfile();
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->scenes, std::vector<SceneConfig>{kept});
    // The profile must not mention the old scene at all: a revision for it would mean it had been
    // treated as an edit, even with the scene itself absent from the list.
    EXPECT_FALSE(profile->itemRevisions.contains(PortableSettingsProfile::sceneItemKey(stale.id)));

    AppState::resetShared();
    auto& sync = CloudSyncManager::shared();
    // The sync manager is shared and stays after the root is gone. It is switched off and given
    // another store so that later tests do not write into this folder.
    sync.isSyncEnabled = false;
    sync.useStore(std::make_shared<SyncFolderStore>(QString(), QString()));
    UserDefaults::resetSharedInstances();
}

} // namespace
} // namespace orvo
