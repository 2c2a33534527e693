#include "appcore/AppState.h"

#include "appcore/AppDBusService.h"
#include "appcore/DefaultNetworkSampler.h"
#include "appcore/ShellNotificationNames.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/ProcessTable.h"
#include "platform/ThrottleLatest.h"
#include "platform/UserNotificationCenter.h"
#include "appcore/StatusFileWriter.h"
#include "appcore/URLCommandHandler.h"
#include "autoquit/AutoQuitEngine.h"
#include "autoquit/DockWindowlessAutoQuit.h"
#include "autoquit/InstantTaskMonitor.h"
#include "helperclient/HelperToolClient.h"
#include "helperclient/VolumeCleanupManager.h"
#include "history/ActivityHistoryStore.h"
#include "history/NotificationManager.h"
#include "lease/AIAppKeyValidatorStore.h"
#include "lease/AIAppLeaseBridge.h"
#include "lease/AIAppLeaseManager.h"
#include "lease/AIAppLeaseTransportController.h"
#include "platform/AppLanguage.h"
#include "platform/AsyncSleep.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/StringTables.h"
#include "platform/PerformanceDiagnostics.h"
#include "platform/freedesktop/UPowerPowerSourceMonitor.h"
#include "platform/freedesktop/LogindSessionMonitor.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "platform/freedesktop/LogindInhibitorList.h"
#include "platform/freedesktop/MprisPlayerWatcher.h"
#include "platform/proc/ProcCameraMonitor.h"
#include "portability/CloudSyncManager.h"
#include "portability/SettingsSyncWiring.h"
#include "platform/netsample/SystemNettopProcess.h"
#include "processes/MemoryPressureMonitor.h"
#include "processes/ProcessMonitor.h"
#include "protection/AudioActivityMonitor.h"
#include "protection/AudioOutputAttributionMonitor.h"
#include "protection/FullScreenVideoLockManager.h"
#include "protection/MediaRemoteProvider.h"
#include "protection/MicrophoneMonitor.h"
#include "protection/SmartGuardManager.h"
#include "protection/SmartSuggestionManager.h"
#include "protection/SystemMediaSignalAggregator.h"
#include "protection/SystemResourceMonitor.h"
#include "protection/VideoAssertionMonitor.h"
#include "vocabulary/AppInfo.h"
#include "windows/WindowAutomationManager.h"
#include "windows/WindowManager.h"
#include "settings/AppNotifications.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace orvo {

namespace {
std::unique_ptr<AppState>& instance()
{
    // Never destroyed: the services hold bus, display and sound-server connections, which no
    // static destructor may tear down. The shell ends them while the application object lives.
    static auto* state = new std::unique_ptr<AppState>();
    return *state;
}

constexpr std::int64_t kHistoryRetentionLimit = 1000;
const QString kHasCompletedOnboardingKey = QStringLiteral("hasCompletedOnboarding_v2");

// Records only while this root exists; a replaced root never receives events.
void recordActivity(const ActivityHistoryEvent& event)
{
    auto& state = instance();
    if (state && state->activityHistoryStore)
        state->activityHistoryStore->record(event);
}

// The settings layer names applications through the resolver it is handed: the installed
// applications' display names (AppInfo::resolveName) while the services live.
struct NameResolverWiring {
    NameResolverWiring() { UserSettings::setNameResolver(&AppInfo::resolveName); }
    ~NameResolverWiring() { UserSettings::setNameResolver(nullptr); }
    NameResolverWiring(const NameResolverWiring&) = delete;
    NameResolverWiring& operator=(const NameResolverWiring&) = delete;
};

// A shared instance of the playback sources, installed while the services live.
template <typename T>
class SharedInstance {
public:
    SharedInstance() = default;
    SharedInstance(const SharedInstance&) = delete;
    SharedInstance& operator=(const SharedInstance&) = delete;
    ~SharedInstance()
    {
        if (instance_)
            T::setShared(nullptr);
    }
    void install(std::unique_ptr<T> instance)
    {
        instance_ = std::move(instance);
        T::setShared(instance_.get());
    }

private:
    std::unique_ptr<T> instance_;
};

// One of the process-wide platform seams, pointed at the handed-in layer while the services live.
template <typename T, void (*Install)(T*)>
class InstalledLayer {
public:
    InstalledLayer() = default;
    InstalledLayer(const InstalledLayer&) = delete;
    InstalledLayer& operator=(const InstalledLayer&) = delete;
    ~InstalledLayer()
    {
        if (installed_)
            Install(nullptr);
    }
    void install(T* layer)
    {
        if (!layer)
            return;
        Install(layer);
        installed_ = true;
    }

private:
    bool installed_ = false;
};
void installWorkspace(Workspace* w) { Workspace::setShared(w); }
void installProcessTable(ProcessTable* t) { ProcessTable::setShared(t); }
void installNotificationCenter(UserNotificationCenter* c) { UserNotificationCenter::setCurrent(c); }
void installDistributedNotifications(DistributedNotificationCenter* c) { DistributedNotificationCenter::setDefaultCenter(c); }
} // namespace

// Declaration order is construction order; members are destroyed in reverse, so every service
// goes before what it refers to.
struct AppState::Services {
    AppPlatformLayers platform;
    InstalledLayer<Workspace, &installWorkspace> workspace;
    InstalledLayer<ProcessTable, &installProcessTable> processTable;
    InstalledLayer<UserNotificationCenter, &installNotificationCenter> notificationCenter;
    InstalledLayer<DistributedNotificationCenter, &installDistributedNotifications> distributedNotifications;
    NameResolverWiring nameResolver;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<ActivityHistoryStore> history;
    std::unique_ptr<SessionMonitor> sessionMonitor;
    std::unique_ptr<PowerSourceMonitor> powerSourceMonitor;
    std::shared_ptr<AudioServer> audioServer;
    std::shared_ptr<CameraMonitor> camera;
    std::unique_ptr<SmartGuardManager> smartGuard;
    SharedInstance<MediaRemoteProvider> nowPlaying;
    SharedInstance<VideoAssertionMonitor> videoAssertions;
    SharedInstance<MediaSignalAggregator> mediaSignal;
    std::unique_ptr<AIAppLeaseManager> leaseManager;
    std::unique_ptr<SceneConfigManager> sceneManager;
    std::unique_ptr<ProcessMonitor> processMonitor;
    std::unique_ptr<AutoQuitEngine> engine;
    std::unique_ptr<InstantTaskMonitor> instantTaskMonitor;
    // The lease socket goes first, so no agent line reaches a manager that is gone.
    std::unique_ptr<AIAppKeyValidatorStore> leaseKeys;
    std::unique_ptr<AIAppLeaseBridge> leaseBridge;
    std::unique_ptr<AIAppLeaseTransportController> leaseTransport;
    ScheduledWork leaseTransportRetry;
    Subscription leaseKeysSubscription;
    std::unique_ptr<DockWindowlessAutoQuit> dockWindowless;
    std::unique_ptr<StatusFileWriter> statusFileWriter;
    std::unique_ptr<URLCommandHandler> urlCommandHandler;
    std::unique_ptr<AppDBusService> busService;
    Subscription runningAppsSubscription;
    Subscription activeSceneIdSubscription;
    Subscription scenesSubscription;
    Subscription notificationResponses;
    Subscription trustSubscription;
    Subscription quitAllObserver;
    Subscription activationObserver;
    Subscription listingLog;
    // The user hears once that changes cannot be written, until they are.
    Subscription writeFailureNotice;
    Subscription mergedNotice;
    // The settings object's changes, relayed at most once per 200 ms to the engine and the root.
    std::unique_ptr<ThrottleLatest> settingsRelay;
    std::vector<Subscription> settingsObservations;
    // What the helper was last told of the diagnostics switch, whichever settings object said it.
    std::shared_ptr<std::optional<bool>> helperDiagnosticsSent = std::make_shared<std::optional<bool>>();
    // The window list and the window rules, over the window manager's windows.
    std::shared_ptr<WindowServer> windowServer;
    std::shared_ptr<FileManagerWindows> fileManagerWindows;
    std::unique_ptr<WindowManager> windowManager;
    std::unique_ptr<WindowAutomationManager> windowAutomation;
    Subscription wakeForWindowRules;
    // Screens added, removed or rearranged: the window list and the rules look again.
    std::unique_ptr<QObject> screenWatch;
    bool started = false;

    // One sound-server connection for every audio signal, opened when monitoring starts.
    std::shared_ptr<AudioServer> soundServer()
    {
        if (!audioServer)
            audioServer = platform.audioServer();
        return audioServer;
    }

    // One camera monitor (with its PipeWire connection, where there is one) for every start of monitoring.
    std::shared_ptr<CameraMonitor> cameraMonitor()
    {
        if (!camera)
            camera = platform.camera();
        return camera;
    }
};

AppState::AppState() = default;
AppState::~AppState()
{
    // The shared notification manager outlives this graph; it must not read a destroyed one.
    if (services_) {
        auto& notifications = NotificationManager::shared();
        notifications.settingsProvider = {};
        notifications.runningAppsProvider = {};
        auto& suggestions = SmartSuggestionManager::shared();
        suggestions.settings = nullptr;
        suggestions.activeScene = std::nullopt;
        auto& lock = FullScreenVideoLockManager::shared();
        lock.settings = nullptr;
        lock.smartGuardManager = nullptr;
        lock.processMonitor = nullptr;
        CloudSyncManager::shared().stop();
    }
}

AppState& AppState::shared()
{
    auto& state = instance();
    if (!state)
        state.reset(new AppState());
    return *state;
}

void AppState::resetShared()
{
    instance().reset();
}

void AppState::useSettings(std::shared_ptr<UserSettings> newSettings)
{
    if (newSettings)
        newSettings->activityHistoryRecorder = recordActivity;
    settings = newSettings;
    if (!newSettings)
        return;
    if (processMonitor)
        processMonitor->settings = newSettings;
    if (smartGuardManager)
        smartGuardManager->setSettings(newSettings);
    if (autoQuitEngine)
        autoQuitEngine->settings = newSettings;
    if (instantTaskMonitor)
        instantTaskMonitor->settings = newSettings;
    if (windowAutomation)
        windowAutomation->setSettings(newSettings);
    if (services_)
        SmartSuggestionManager::shared().settings = newSettings;
    if (services_)
        rebindSettingsObservers();
    if (services_)
        FullScreenVideoLockManager::shared().settings = newSettings;
    if (services_ && sceneManager)
        CloudSyncManager::shared().start(newSettings, sceneManager);
}

namespace {
std::optional<SceneConfig> sceneWithId(const std::vector<SceneConfig>& scenes, const std::optional<QUuid>& id)
{
    if (!id)
        return std::nullopt;
    const auto it = std::find_if(scenes.begin(), scenes.end(), [&](const SceneConfig& scene) { return scene.id == *id; });
    return it == scenes.end() ? std::nullopt : std::optional<SceneConfig>(*it);
}

// The user accepted a suggestion in its notification: the rule is made, nothing is shown.
void routeNotificationResponse(const UserNotificationResponse& response)
{
    if (response.actionIdentifier == NotificationManager::smartSuggestionEnableActionIdentifier)
        SmartSuggestionManager::shared().applySuggestionResult(response.userInfo);
}

// Every active or grace lease, for the status file: a lease outlives the listing of its
// application (it quit, or is not shown), and scripts read it back all the same.
QCoro::Task<std::map<QString, AIAppLeaseListEntry>> activeLeases(AIAppLeaseManager* leases)
{
    co_return leases->activeLeases();
}

// The helper keeps timing counters of its own; they are switched with ours. Its answer is not used.
QCoro::Task<void> switchHelperDiagnostics(bool enabled)
{
    co_await HelperToolClient::shared().setPerformanceDiagnosticsEnabled(enabled);
}

QCoro::Task<void> quitAllAfterASecond(AutoQuitEngine* engine)
{
    co_await sleepFor(1.0);
    // The root may have been torn down meanwhile (tests); only the live engine is asked.
    auto& state = instance();
    if (state && state->autoQuitEngine == engine)
        co_await engine->quitAllNow();
}
} // namespace

void AppState::wireURLCommands(Services& s)
{
    s.statusFileWriter = std::make_unique<StatusFileWriter>();
    s.statusFileWriter->settings = [this] { return settings.get(); };
    s.statusFileWriter->sceneManager = [this] { return sceneManager; };
    s.statusFileWriter->leases = [leases = s.leaseManager.get()] { return activeLeases(leases); };
    statusFileWriter = s.statusFileWriter.get();
    s.urlCommandHandler = std::make_unique<URLCommandHandler>();
    s.urlCommandHandler->settings = [this] { return settings.get(); };
    s.urlCommandHandler->sceneManager = [this] { return sceneManager; };
    s.urlCommandHandler->checkAndQuit = [engine = s.engine.get()] { return engine->checkAndQuit(); };
    s.urlCommandHandler->writeStatusFile = [writer = s.statusFileWriter.get()] { return writer->writeStatusFile(); };
    urlCommandHandler = s.urlCommandHandler.get();
}

void AppState::createServices(std::shared_ptr<UserDefaults> defaults)
{
    if (!services_)
        createServices(std::move(defaults), AppPlatformLayers::system());
}

void AppState::createServices(std::shared_ptr<UserDefaults> defaults, AppPlatformLayers platform)
{
    if (services_)
        return;
    services_ = std::make_unique<Services>();
    auto& s = *services_;
    s.platform = std::move(platform);
    s.workspace.install(s.platform.workspace);
    s.processTable.install(s.platform.processTable);
    s.notificationCenter.install(s.platform.notificationCenter);
    s.distributedNotifications.install(s.platform.distributedNotifications);
    s.defaults = std::move(defaults);
    installSettingsSyncHooks();
    PrivilegedProcessAccess::setShared(&HelperToolClient::shared());
    if (!settings.get())
        useSettings(std::shared_ptr<UserSettings>(UserSettings::load(s.defaults)));
    PerformanceDiagnostics::shared().setEnabled(settings.get()->enablePerformanceDiagnostics.get());

    s.history = ActivityHistoryStore::create(*s.defaults, QString::fromLatin1(ActivityHistoryStore::kDefaultsKey), kHistoryRetentionLimit);
    activityHistoryStore = s.history.get();
    s.writeFailureNotice = s.defaults->writeFailureChanged.subscribe([](bool failing) {
        auto& notifications = NotificationManager::shared();
        if (failing)
            notifications.notifyChangesNotSaved();
        else
            notifications.withdrawChangesNotSavedNotice();
    });

    s.sessionMonitor = s.platform.sessionMonitor();
    s.powerSourceMonitor = s.platform.powerSource();

    s.smartGuard = std::make_unique<SmartGuardManager>(
        std::make_shared<ProtectionDecision::DummyAudio>(), std::make_shared<ProtectionDecision::DummyResource>(), nullptr, 0.5,
        s.platform.networkSampler);
    s.smartGuard->setSettings(settings.get());
    const auto audioServer = [&s] { return s.soundServer(); };
    s.smartGuard->systemAudioMonitorFactory = [audioServer] { return std::make_shared<AudioActivityMonitor>(audioServer()); };
    s.smartGuard->systemResourceMonitorFactory = [audioServer, &s] {
        std::shared_ptr<CameraMonitor> camera = s.cameraMonitor();
        return std::make_shared<SystemResourceMonitor>(std::make_unique<MicrophoneMonitor>(audioServer()),
                                                       [camera] { return camera->isCameraInUse(); });
    };
    smartGuardManager = s.smartGuard.get();

    s.leaseManager = std::make_unique<AIAppLeaseManager>();
    aiAppLeaseManager = s.leaseManager.get();
    s.sceneManager = std::make_unique<SceneConfigManager>();
    s.sceneManager->activityHistoryRecorder = recordActivity;
    sceneManager = s.sceneManager.get();
    // The scenes live in the app-group suite: read from there before sync measures what changed
    // here, or the list left in the standard defaults would pass for this device's newest edit.
    s.sceneManager->connectToAppGroup();
    // Settings sync follows this device's folder choice and starts on the live settings and scenes.
    CloudSyncManager::shared().followSyncFolder(s.defaults);
    CloudSyncManager::shared().reportUnreadableFile = [](const QString& file, const QString&) {
        NotificationManager::shared().notifySyncFileUnreadable(file);
    };
    CloudSyncManager::shared().reportClockLooksWrong = [](double hours) { NotificationManager::shared().notifySyncClockLooksWrong(hours); };
    CloudSyncManager::shared().start(settings.get(), s.sceneManager.get());

    s.processMonitor = std::make_unique<ProcessMonitor>();
    s.processMonitor->settings = settings.get();
    s.processMonitor->smartGuardManager = s.smartGuard.get();
    s.processMonitor->suggestionNotifier = [](AppInfo app, SmartSuggestionKind kind) {
        return SmartSuggestionManager::shared().maybeNotify(std::move(app), kind);
    };
    s.processMonitor->suggestionScene = [] { return SmartSuggestionManager::shared().activeScene; };
    s.processMonitor->activityHistoryStore = s.history;
    auto& notifications = NotificationManager::shared();
    notifications.settingsProvider = [this] { return settings.get(); };
    notifications.runningAppsProvider = [monitor = s.processMonitor.get()] { return monitor->runningApps.get(); };
    s.processMonitor->notificationManager = &notifications;
    s.leaseManager->setActivityHistoryRecorder(recordActivity);
    s.leaseKeys = std::make_unique<AIAppKeyValidatorStore>();
    s.leaseBridge = std::make_unique<AIAppLeaseBridge>(*s.leaseManager, [keys = s.leaseKeys.get()](const QString& appKey) {
        return keys->contains(appKey);
    });
    s.leaseTransport = std::make_unique<AIAppLeaseTransportController>(*s.leaseBridge, aiLeaseSocketPath());
    s.processMonitor->configureAILeaseIntegration(s.leaseManager.get(), [transport = s.leaseTransport.get()](const AIAppCloseCheckRequest& request) {
        // Nothing waits for the agent: its answer comes back as a later business line.
        Scheduler::main().post([transport, request] {
            auto& state = instance();
            if (state && state->services_ && state->services_->leaseTransport.get() == transport)
                transport->routeCloseCheck(request);
        });
    });
    s.leaseKeys->replaceKnownKeys(s.processMonitor->runningApps.get());
    s.leaseKeysSubscription = s.processMonitor->runningApps.subscribe([keys = s.leaseKeys.get()](const std::vector<AppInfo>& apps) {
        keys->replaceKnownKeys(apps);
    });
    processMonitor = s.processMonitor.get();

    s.engine = std::make_unique<AutoQuitEngine>(*s.processMonitor, *s.smartGuard, s.leaseManager.get(), s.sceneManager.get(),
                                                settings.get(), s.history, s.platform.idleTime(),
                                                s.platform.memoryPressure(), s.sessionMonitor.get(),
                                                s.powerSourceMonitor.get());
    autoQuitEngine = s.engine.get();

    s.instantTaskMonitor = std::make_unique<InstantTaskMonitor>(settings.get(), *s.processMonitor, s.engine.get(), Workspace::shared());
    s.instantTaskMonitor->activityHistoryRecorder = recordActivity;
    instantTaskMonitor = s.instantTaskMonitor.get();

    createWindowServices(s);

    s.dockWindowless = std::make_unique<DockWindowlessAutoQuit>(*s.engine, *s.processMonitor, *s.smartGuard, Workspace::shared());
    s.dockWindowless->install();
    auto& fullScreenLock = FullScreenVideoLockManager::shared();
    fullScreenLock.settings = settings.get();
    fullScreenLock.smartGuardManager = s.smartGuard.get();
    fullScreenLock.processMonitor = s.processMonitor.get();

    auto& volumes = VolumeCleanupManager::shared();
    volumes.activityHistoryRecorder = recordActivity;
    // Read at the moment of the eject, from whatever settings are live then.
    volumes.notifyInstallerEjected = [] {
        const auto& state = instance();
        const auto live = state ? state->settings.get() : nullptr;
        return !live || live->notificationSettings.get().notifyInstallerEjected;
    };

    auto& suggestions = SmartSuggestionManager::shared();
    suggestions.settings = settings.get();
    suggestions.activeScene = s.sceneManager->activeScene();
    // Subscribers see a new value before it is stored, so the scene is looked up in the new value.
    auto* scenes = s.sceneManager.get();
    s.activeSceneIdSubscription = scenes->activeSceneId.subscribe([scenes](const std::optional<QUuid>& id) {
        SmartSuggestionManager::shared().activeScene = sceneWithId(scenes->scenes.get(), id);
    });
    s.scenesSubscription = scenes->scenes.subscribe([scenes](const std::vector<SceneConfig>& list) {
        SmartSuggestionManager::shared().activeScene = sceneWithId(list, scenes->activeSceneId.get());
    });
    s.notificationResponses = notifications.center().didReceiveResponse.subscribe(&routeNotificationResponse);

    auto* guard = s.smartGuard.get();
    s.runningAppsSubscription = s.processMonitor->runningApps.subscribe([guard](const std::vector<AppInfo>& apps) {
        Scheduler::main().post([guard, apps] {
            auto& state = instance();
            if (state && state->smartGuardManager == guard)
                guard->updateRunningApps(apps);
        });
    });
    // Which applications are listed, each time that set changes.
    s.listingLog = s.processMonitor->runningApps.subscribe([listed = std::make_shared<QStringList>()](const std::vector<AppInfo>& apps) {
        QStringList ids;
        for (const auto& app : apps)
            ids << app.bundleIdentifier.value_or(QStringLiteral("pid:%1").arg(app.id));
        ids.sort();
        if (ids == *listed)
            return;
        *listed = ids;
        qCInfo(log::appState, "[listing] %d running applications: %s", int(ids.size()), qUtf8Printable(ids.join(QStringLiteral(", "))));
    });
    // Without the right to list and close windows, quitting would fail app after app.
    s.trustSubscription = s.processMonitor->isTrusted.subscribeAfterChange([this](const bool& trusted) { handleAccessibilityTrustChange(trusted); });

    // The defaults key decides whether onboarding is done; the settings field follows it. When the
    // settings file was damaged, missing or blocked, onboarding stays done if what was read of it or
    // the backup used says so, or if the key was there but unreadable: Orvo only ever writes it as
    // true.
    bool onboarded = s.defaults->boolean(kHasCompletedOnboardingKey).value_or(false);
    const auto current = settings.get();
    const auto* repair = current && current->repairAtLoad ? &*current->repairAtLoad : nullptr;
    if (!onboarded && repair && (repair->onboardingCompleted
                                    || std::find(repair->leftOutKeys.begin(), repair->leftOutKeys.end(), kHasCompletedOnboardingKey) != repair->leftOutKeys.end())) {
        onboarded = true;
        s.defaults->setBool(kHasCompletedOnboardingKey, true);
        qCInfo(log::appState, "onboarding was completed, as the settings read from the damaged file or the backup used say; it is not shown again");
    }
    // A damaged file kept at an earlier start was told of then.
    if (repair && (repair->cause != UserSettings::LoadRepair::Cause::damaged || repair->newlyKept))
        NotificationManager::shared().notifySettingsFileRepaired(*repair, &AppState::defaultsKeyDisplayName);
    // Blocked at the start: what the start made good from a backup is what the settings saved
    // beside the file begin from, so what the user changes from here on is merged into the file
    // once it is back.
    if (s.defaults->blockedAtStart()) {
        if (current)
            current->flush();
        s.defaults->markStandInBase();
    }
    if (const auto& merged = s.defaults->rejoinedAtStart())
        NotificationManager::shared().notifySettingsFileMerged(*merged, &AppState::defaultsKeyDisplayName);
    s.mergedNotice = s.defaults->rejoined.subscribe([](const UserDefaults::Rejoined& merged) {
        NotificationManager::shared().notifySettingsFileMerged(merged, &AppState::defaultsKeyDisplayName);
    });
    showOnboarding = !onboarded;
    if (current && current->hasCompletedOnboarding.get() != onboarded) {
        current->hasCompletedOnboarding = onboarded;
        current->save();
    }
    rebindSettingsObservers();
    wireURLCommands(s);
}

std::map<std::string, std::int64_t> AppState::ownDefaultsKeys()
{
    // Small values have room to spare; the large ones are what their owners keep at most.
    constexpr std::int64_t small = 64 * 1024;
    constexpr std::int64_t list = 4 * 1024 * 1024;
    return {
        {UserSettings::kUserDefaultsKey, UserSettings::kMaxStoredValueBytes},
        {SceneConfigManager::scenesKey, list},
        {ActivityHistoryStore::kDefaultsKey, list},
        {CloudSyncManager::kKnownScenesKey, small * 16},
        {SceneConfigManager::scenesVersionKey, small},
        {SceneConfigManager::activeKey, small},
        {SceneConfigManager::focusKey, small},
        {SceneConfigManager::focusSeenKey, small},
        {SceneConfigManager::linkedKey, small},
        {CloudSyncManager::kSyncFolderKey, small},
        {CloudSyncManager::kSyncDeviceKey, small},
        {kHasCompletedOnboardingKey.toStdString(), small},
        {kAppleLanguagesPreferenceKey, small},
    };
}

QString AppState::defaultsKeyDisplayName(const QString& key)
{
    const std::string k = key.toStdString();
    if (k == UserSettings::kUserDefaultsKey)
        return localizedString(QStringLiteral("Settings"));
    if (k == SceneConfigManager::scenesKey)
        return localizedString(QStringLiteral("Scenes"));
    if (k == ActivityHistoryStore::kDefaultsKey)
        return localizedString(QStringLiteral("Activity History"));
    if (k == CloudSyncManager::kSyncFolderKey)
        return localizedString(QStringLiteral("Sync Folder"));
    if (k == CloudSyncManager::kSyncDeviceKey)
        return localizedString(QStringLiteral("Sync Device ID"));
    if (key == kHasCompletedOnboardingKey)
        return localizedString(QStringLiteral("Completed Onboarding"));
    return {};
}

void AppState::rebindSettingsObservers()
{
    auto& s = *services_;
    s.settingsObservations.clear();
    auto current = settings.get();
    if (!current)
        return;
    if (!s.settingsRelay) {
        s.settingsRelay = std::make_unique<ThrottleLatest>(0.2, [this] {
            if (autoQuitEngine)
                autoQuitEngine->objectWillChange.emit();
            objectWillChange.emit();
        });
    }
    s.settingsRelay->cancel();
    s.settingsObservations.push_back(current->objectWillChange.subscribe([relay = s.settingsRelay.get()] { relay->trigger(); }));
    // The helper hears of the diagnostics switch now and on every real change, never twice in a row
    // with the same value.
    const auto forwardDiagnostics = [lastSent = s.helperDiagnosticsSent](const bool& enabled) {
        if (*lastSent == enabled)
            return;
        *lastSent = enabled;
        switchHelperDiagnostics(enabled);
    };
    forwardDiagnostics(current->enablePerformanceDiagnostics.get());
    s.settingsObservations.push_back(current->enablePerformanceDiagnostics.subscribeAfterChange(forwardDiagnostics));
    // Turning advanced detection off forgets every variant found so far.
    s.settingsObservations.push_back(current->enableAdvancedProcessDetection.subscribeAfterChange([this](const bool& enabled) {
        if (!enabled && processMonitor)
            processMonitor->clearVariantCache();
    }));
}

void AppState::onRecordingShortcutChanged(bool recording)
{
    const bool hotkeysEnabled = !recording;
    if (onHotkeysEnabledChanged)
        onHotkeysEnabledChanged(hotkeysEnabled);
    qCDebug(log::appState, "[shortcut] is_recording=%d hotkey_enabled=%d", int(recording), int(hotkeysEnabled));
}

void AppState::handleAccessibilityTrustChange(bool trusted)
{
    if (trusted) {
        if (!isPermissionRevoked.get())
            return;
        qCInfo(log::appState, "window control restored: the window manager and key simulation answer again.");
        isPermissionRevoked = false;
        if (autoQuitEngine)
            autoQuitEngine->resume();
        return;
    }
    if (isPermissionRevoked.get())
        return;
    // A window manager's restart passes this way; whether the rescue window comes is the rescue
    // monitor's to say, after its grace.
    qCInfo(log::appState, "window control lost (no EWMH window manager or no XTEST on the display): auto-quit paused until it returns.");
    isPermissionRevoked = true;
    if (autoQuitEngine)
        autoQuitEngine->pause();
}

void AppState::completeOnboarding()
{
    if (services_ && services_->defaults)
        services_->defaults->setBool(kHasCompletedOnboardingKey, true);
    if (auto current = settings.get()) {
        current->hasCompletedOnboarding = true;
        current->save();
    }
    showOnboarding = false;
    showMenuBarHereHint = true;
    NotificationCenter::defaultCenter().post(ShellNotificationNames::onboardingCompleted);
}

void AppState::observeQuitAllRequests()
{
    auto* engine = autoQuitEngine;
    services_->quitAllObserver =
        NotificationCenter::defaultCenter().addObserver(AppNotifications::quitAllRequested, [this, engine](const Notification&) {
            isNukeEffectActive = true;
            quitAllAfterASecond(engine);
        });
}

void AppState::observeApplicationActivation()
{
    services_->activationObserver = Workspace::shared().didActivateApplication.subscribe([this](const RunningApplicationRef& app) {
        if (!app)
            return;
        const auto self = Workspace::shared().currentApplication();
        const QString ownId = self && self->bundleIdentifier() ? *self->bundleIdentifier() : QStringLiteral("com.brumix.Orvo");
        if (app->bundleIdentifier() == ownId || (self && app->processIdentifier() == self->processIdentifier()))
            return;
        lastActiveProcessId = std::int32_t(app->processIdentifier());
        qCDebug(log::appState, "last active app updated: %s (pid: %d)", qUtf8Printable(app->localizedName().value_or(QStringLiteral("Unknown"))),
                int(app->processIdentifier()));
    });
}

void AppState::startCommandService()
{
    if (!services_ || services_->busService)
        return;
    services_->busService = std::make_unique<AppDBusService>(*services_->urlCommandHandler);
    services_->busService->registerOn(QDBusConnection::sessionBus());
}

void AppState::startBackgroundServices()
{
    if (!services_ || services_->started)
        return;
    services_->started = true;
    qCInfo(log::appState, "starting background services...");
    // The list first: it reads only the desktop's windows, and nothing below needs to come before it.
    services_->processMonitor->refreshApps();
    startCommandService();
    if (services_->busService)
        services_->busService->setServicesRunning(true);
    services_->sceneManager->startListening();
    auto nowPlaying = std::make_unique<MediaRemoteProvider>(services_->platform.nowPlaying());
    MediaRemoteProvider* nowPlayingProvider = nowPlaying.get();
    services_->nowPlaying.install(std::move(nowPlaying));
    const std::shared_ptr<PowerInhibitorList> powerLocks = services_->platform.powerInhibitors();
    services_->videoAssertions.install(std::make_unique<VideoAssertionMonitor>(powerLocks));
    const auto sound = services_->soundServer();
    // A player that pauses, a power lock or a sound stream released: the engine judges again.
    services_->smartGuard->followSources(nowPlayingProvider, powerLocks, sound);
    auto processOutput = std::make_shared<AudioOutputAttributionMonitor>(sound);
    // Its level meters run only while a running application has an audio or video guard.
    services_->smartGuard->setAudioMetering(processOutput);
    services_->mediaSignal.install(std::make_unique<SystemMediaSignalAggregator>(
        std::make_shared<AudioActivityMonitor>(sound), processOutput));
    services_->smartGuard->startMonitoring();
    FullScreenVideoLockManager::shared().startMonitoring();
    startLeaseTransport();
    services_->processMonitor->startAdaptiveRefresh({showOnboarding.get(), isMenuBarVisible, settings});
    services_->engine->start(attentionSkill);
    auto& volumes = VolumeCleanupManager::shared();
    if (!volumes.isMonitoring()) {
        if (services_->platform.volumeMounts)
            volumes.useMounts(services_->platform.volumeMounts());
        volumes.startMonitoring();
    }
    if (!services_->processMonitor->isTrusted.get()) {
        // At login the window manager may come up after Orvo: not yet, rather than revoked. The
        // engine waits for it and starts with it.
        qCInfo(log::appState, "no window manager yet; the engine starts when one comes");
        isPermissionRevoked = true;
        services_->engine->pause();
    }
    observeQuitAllRequests();
    observeApplicationActivation();
    services_->windowManager->refresh();
    services_->windowAutomation->startMonitoring();
}

void AppState::createWindowServices(Services& s)
{
    s.windowServer = s.platform.windowServer ? s.platform.windowServer() : nullptr;
    s.fileManagerWindows = s.platform.fileManagerWindows ? s.platform.fileManagerWindows() : nullptr;
    const auto liveSettings = [] {
        const auto& state = instance();
        return state ? state->settings.get() : nullptr;
    };
    auto* monitor = s.processMonitor.get();
    s.windowManager = std::make_unique<WindowManager>(WindowManager::Services{
        .server = s.windowServer.get(),
        .workspace = &Workspace::shared(),
        .settings = liveSettings,
        .cpuUsage = [monitor](pid_t pid) {
            for (const AppInfo& app : monitor->runningApps.get())
                if (app.id == pid || app.secondaryPids.count(pid))
                    return app.cpuUsage;
            return 0.0;
        },
    });
    s.windowManager->activityHistoryRecorder = recordActivity;
    windowManager = s.windowManager.get();
    s.windowAutomation = std::make_unique<WindowAutomationManager>(WindowAutomationManager::Services{
        .server = s.windowServer.get(),
        .workspace = &Workspace::shared(),
        .fileManager = s.fileManagerWindows.get(),
    });
    s.windowAutomation->activityHistoryRecorder = recordActivity;
    s.windowAutomation->setSettings(settings.get());
    windowAutomation = s.windowAutomation.get();
    if (s.sessionMonitor)
        s.wakeForWindowRules = s.sessionMonitor->didWake.subscribe([automation = windowAutomation] { automation->systemDidWake(); });
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        s.screenWatch = std::make_unique<QObject>();
        const auto changed = [manager = windowManager, automation = windowAutomation] {
            manager->screenConfigurationChanged();
            automation->screenConfigurationChanged();
        };
        QObject::connect(gui, &QGuiApplication::screenAdded, s.screenWatch.get(), changed);
        QObject::connect(gui, &QGuiApplication::screenRemoved, s.screenWatch.get(), changed);
        QObject::connect(gui, &QGuiApplication::primaryScreenChanged, s.screenWatch.get(), changed);
    }
}

const AppPlatformLayers* AppState::platformLayers() const { return services_ ? &services_->platform : nullptr; }

std::shared_ptr<WindowServer> AppState::windowServer() const { return services_ ? services_->windowServer : nullptr; }

QString AppState::aiLeaseSocketPath() { return paths::dataHome() + QStringLiteral("/Orvo/ipc/ai-protection.sock"); }

// A socket that cannot start now (a full disk, a folder in the way) is tried again every 5 s.
void AppState::startLeaseTransport()
{
    auto* transport = services_->leaseTransport.get();
    const auto tryStart = [transport] {
        const auto error = transport->start();
        if (error)
            qCWarning(log::appState(), "AI lease socket did not start: %s", qUtf8Printable(error->description()));
        return !error;
    };
    if (tryStart())
        return;
    services_->leaseTransportRetry = Scheduler::main().every(5.0, [this, transport, tryStart] {
        if (services_ && services_->leaseTransport.get() == transport && tryStart())
            services_->leaseTransportRetry.cancel();
    });
}

AIAppLeaseTransportController* AppState::aiAppLeaseTransportController() const
{
    return services_ ? services_->leaseTransport.get() : nullptr;
}

void AppState::flushForTermination()
{
    if (auto current = settings.get())
        current->flushForTermination();
    if (services_ && services_->history)
        services_->history->flush();
    // Whatever else a failed write left unwritten (the onboarding flag, the scenes' suite).
    if (services_ && services_->defaults)
        services_->defaults->flush();
    UserDefaults::flushSharedInstances();
}

} // namespace orvo
