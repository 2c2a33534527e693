#include "appcore/AppState.h"

#include "appcore/AppDBusService.h"
#include "appcore/DefaultNetworkSampler.h"
#include "appcore/OrvoFocusFilter.h"
#include "appcore/StatusFileWriter.h"
#include "appcore/URLCommandHandler.h"
#include "autoquit/AutoQuitEngine.h"
#include "autoquit/InstantTaskMonitor.h"
#include "helperclient/HelperToolClient.h"
#include "history/ActivityHistoryStore.h"
#include "history/NotificationManager.h"
#include "lease/AIAppLeaseManager.h"
#include "platform/AsyncSleep.h"
#include "platform/x11/X11IdleTimeProvider.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/freedesktop/UPowerPowerSourceMonitor.h"
#include "platform/freedesktop/LogindSessionMonitor.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "platform/freedesktop/LogindInhibitorList.h"
#include "platform/freedesktop/MprisPlayerWatcher.h"
#include "platform/proc/ProcCameraMonitor.h"
#include "platform/pulse/PulseAudioMonitor.h"
#include "portability/SettingsSyncWiring.h"
#include "platform/netsample/SystemNettopProcess.h"
#include "processes/MemoryPressureMonitor.h"
#include "processes/ProcessMonitor.h"
#include "protection/AudioActivityMonitor.h"
#include "protection/AudioOutputAttributionMonitor.h"
#include "protection/MediaRemoteProvider.h"
#include "protection/MicrophoneMonitor.h"
#include "protection/SmartGuardManager.h"
#include "protection/SmartSuggestionManager.h"
#include "protection/SystemMediaSignalAggregator.h"
#include "protection/SystemResourceMonitor.h"
#include "protection/VideoAssertionMonitor.h"
#include "vocabulary/AppInfo.h"
#include "settings/AppNotifications.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>

#include <algorithm>

namespace orvo {

namespace {
std::unique_ptr<AppState>& instance()
{
    static std::unique_ptr<AppState> state;
    return state;
}

constexpr std::int64_t kHistoryRetentionLimit = 1000;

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
} // namespace

// Declaration order is construction order; members are destroyed in reverse, so every service
// goes before what it refers to.
struct AppState::Services {
    NameResolverWiring nameResolver;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<ActivityHistoryStore> history;
    std::unique_ptr<SessionMonitor> sessionMonitor;
    std::unique_ptr<PowerSourceMonitor> powerSourceMonitor;
    std::shared_ptr<PulseAudioMonitor> audioServer;
    std::unique_ptr<SmartGuardManager> smartGuard;
    SharedInstance<MediaRemoteProvider> nowPlaying;
    SharedInstance<VideoAssertionMonitor> videoAssertions;
    SharedInstance<MediaSignalAggregator> mediaSignal;
    std::unique_ptr<AIAppLeaseManager> leaseManager;
    std::unique_ptr<SceneConfigManager> sceneManager;
    std::unique_ptr<ProcessMonitor> processMonitor;
    std::unique_ptr<AutoQuitEngine> engine;
    std::unique_ptr<InstantTaskMonitor> instantTaskMonitor;
    std::unique_ptr<StatusFileWriter> statusFileWriter;
    std::unique_ptr<URLCommandHandler> urlCommandHandler;
    std::unique_ptr<AppDBusService> busService;
    Subscription runningAppsSubscription;
    Subscription activeSceneIdSubscription;
    Subscription scenesSubscription;
    Subscription notificationResponses;
    Subscription trustSubscription;
    Subscription quitAllObserver;
    bool started = false;

    // One sound-server connection for every audio signal, opened when monitoring starts.
    std::shared_ptr<PulseAudioMonitor> soundServer()
    {
        if (!audioServer) {
            audioServer = std::make_shared<PulseAudioMonitor>();
            audioServer->start();
        }
        return audioServer;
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
    if (services_)
        SmartSuggestionManager::shared().settings = newSettings;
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

// The leases of the running applications, for the status file.
QCoro::Task<std::vector<AIAppLeaseManager::LeaseSnapshot>> runningAppLeases(AIAppLeaseManager* leases, ProcessMonitor* monitor)
{
    std::set<QString> keys;
    for (const AppInfo& app : monitor->runningApps.get())
        if (app.bundleIdentifier)
            keys.insert(*app.bundleIdentifier);
    std::vector<AIAppLeaseManager::LeaseSnapshot> list;
    const auto snapshots = co_await leases->snapshots(keys);
    for (const auto& [key, snapshot] : snapshots)
        list.push_back(snapshot);
    co_return list;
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
    s.statusFileWriter->leases = [leases = s.leaseManager.get(), monitor = s.processMonitor.get()] {
        return runningAppLeases(leases, monitor);
    };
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
    if (services_)
        return;
    services_ = std::make_unique<Services>();
    auto& s = *services_;
    s.defaults = std::move(defaults);
    installSettingsSyncHooks();
    PrivilegedProcessAccess::setShared(&HelperToolClient::shared());
    if (!settings.get())
        useSettings(std::shared_ptr<UserSettings>(UserSettings::load(s.defaults)));

    s.history = ActivityHistoryStore::create(*s.defaults, QString::fromLatin1(ActivityHistoryStore::kDefaultsKey), kHistoryRetentionLimit);
    activityHistoryStore = s.history.get();

    s.sessionMonitor = std::make_unique<LogindSessionMonitor>();
    s.powerSourceMonitor = std::make_unique<UPowerPowerSourceMonitor>();

    s.smartGuard = std::make_unique<SmartGuardManager>(
        std::make_shared<ProtectionDecision::DummyAudio>(), std::make_shared<ProtectionDecision::DummyResource>(), nullptr, 0.5,
        [] { return makeDefaultNetworkSampler(HelperToolClient::shared(), SystemNettopProcess::defaultProgram()); });
    s.smartGuard->setSettings(settings.get());
    const auto audioServer = [&s] { return s.soundServer(); };
    s.smartGuard->systemAudioMonitorFactory = [audioServer] { return std::make_shared<AudioActivityMonitor>(audioServer()); };
    s.smartGuard->systemResourceMonitorFactory = [audioServer] {
        auto camera = std::make_shared<ProcCameraMonitor>();
        return std::make_shared<SystemResourceMonitor>(std::make_unique<MicrophoneMonitor>(audioServer()),
                                                       [camera] { return camera->isCameraInUse(); });
    };
    smartGuardManager = s.smartGuard.get();

    s.leaseManager = std::make_unique<AIAppLeaseManager>();
    s.sceneManager = std::make_unique<SceneConfigManager>();
    s.sceneManager->activityHistoryRecorder = recordActivity;
    sceneManager = s.sceneManager.get();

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
    s.processMonitor->configureAILeaseIntegration(s.leaseManager.get(), {});
    processMonitor = s.processMonitor.get();

    s.engine = std::make_unique<AutoQuitEngine>(*s.processMonitor, *s.smartGuard, s.leaseManager.get(), s.sceneManager.get(),
                                                settings.get(), s.history, std::make_shared<X11IdleTimeProvider>(),
                                                std::make_shared<MemoryPressureMonitor>(), s.sessionMonitor.get(),
                                                s.powerSourceMonitor.get());
    autoQuitEngine = s.engine.get();

    s.instantTaskMonitor = std::make_unique<InstantTaskMonitor>(settings.get(), *s.processMonitor, s.engine.get(), Workspace::shared());
    s.instantTaskMonitor->activityHistoryRecorder = recordActivity;
    instantTaskMonitor = s.instantTaskMonitor.get();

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
    // Without the right to list and close windows, quitting would fail app after app.
    auto* engine = s.engine.get();
    s.trustSubscription = s.processMonitor->isTrusted.subscribe([engine](const bool& trusted) {
        if (trusted)
            engine->resume();
        else
            engine->pause();
    });
    wireURLCommands(s);
    s.quitAllObserver = NotificationCenter::defaultCenter().addObserver(AppNotifications::quitAllRequested, [engine](const Notification&) {
        quitAllAfterASecond(engine);
    });
}

void AppState::startBackgroundServices()
{
    if (!services_ || services_->started)
        return;
    services_->started = true;
    // The desktop's current Focus filter is mirrored before the scene manager reads the suite.
    OrvoFocusFilter::syncCurrentFilter();
    services_->busService = std::make_unique<AppDBusService>(*services_->urlCommandHandler);
    services_->busService->registerOn(QDBusConnection::sessionBus());
    services_->sceneManager->startListening();
    services_->nowPlaying.install(std::make_unique<MediaRemoteProvider>(std::make_shared<MprisPlayerWatcher>()));
    services_->videoAssertions.install(std::make_unique<VideoAssertionMonitor>(std::make_shared<LogindInhibitorList>()));
    const auto sound = services_->soundServer();
    services_->mediaSignal.install(std::make_unique<SystemMediaSignalAggregator>(
        std::make_shared<AudioActivityMonitor>(sound), std::make_shared<AudioOutputAttributionMonitor>(sound)));
    services_->smartGuard->startMonitoring();
    services_->processMonitor->refreshApps();
    services_->processMonitor->startAdaptiveRefresh({showOnboarding.get(), isMenuBarVisible, settings});
    services_->engine->start(attentionSkill);
    if (!services_->processMonitor->isTrusted.get())
        services_->engine->pause();
}

void AppState::flushForTermination()
{
    if (auto current = settings.get())
        current->flushForTermination();
    if (services_ && services_->history)
        services_->history->flush();
}

} // namespace orvo
