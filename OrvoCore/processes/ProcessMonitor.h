#pragma once

#include "vocabulary/ActivityHistoryEvent.h"
#include "history/NotificationManager.h"
#include "platform/AsyncSleep.h"
#include "platform/Observable.h"
#include "platform/ProcessTable.h"
#include "platform/Scheduler.h"
#include "platform/Signal.h"
#include "vocabulary/AppInfo.h"
#include "processes/AppVariantClassifier.h"
#include "processes/AutoQuitLeasePreflight.h"
#include "processes/PendingQuitAttempt.h"
#include "processes/ProcessEntries.h"
#include "processes/ProcessMonitorRefreshPolicy.h"
#include "processes/SmartSuggestionScanning.h"
#include "vocabulary/SmartSuggestionKind.h"
#include "settings/SceneConfig.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace orvo {

class ProcessTable;
class ResourceSampler;
class UserSettings;
class ActivityHistoryStore;

// The one object that knows which applications run, and the only path by which one is quit.
// Lives on the main thread for the whole process.
class ProcessMonitor final : public ObservableObject {
public:
    using QuitSource = NotificationManager::QuitSource;
    using NotificationPriority = NotificationManager::NotificationPriority;
    using LivenessProbe = std::function<bool(pid_t pid, std::optional<std::uint64_t> startTime)>;

    ProcessMonitor();
    ~ProcessMonitor();
    ProcessMonitor(const ProcessMonitor&) = delete;
    ProcessMonitor& operator=(const ProcessMonitor&) = delete;

    // Called once the event loop has ended: quits, waits and refreshes still in flight end now,
    // without a request, a history entry or a notification, and no new one starts.
    void stop();

    Published<std::vector<AppInfo>> runningApps{*this, {}};
    Published<double> totalCPU{*this, 0.0};
    Published<double> totalMemory{*this, 0.0};
    Published<bool> isTrusted{*this, true};

    std::shared_ptr<UserSettings> settings;
    std::weak_ptr<ActivityHistoryStore> activityHistoryStore;
    // The notification manager of quit failures; null means NotificationManager::shared().
    NotificationManager* notificationManager = nullptr;
    // Asked which protection a candidate application lacks; without it no suggestion scan runs.
    SmartSuggestionSource* smartGuardManager = nullptr;
    // Offers one suggestion and answers whether it was posted; empty means none is offered.
    std::function<QCoro::Task<bool>(AppInfo app, SmartSuggestionKind kind)> suggestionNotifier;
    // The active scene, whose additions need no suggestion; empty means no scene.
    std::function<std::optional<SceneConfig>()> suggestionScene;
    // The demo's sample rows stand in for the listing while it answers some; see followDemoMode.
    using DemoRows = std::function<std::optional<std::vector<AppInfo>>()>;
    // Lists the demo's rows instead of the desktop's while they are given, and lists again each
    // time the named notification says the demo changed.
    void followDemoMode(const QString& stateChangedNotification, DemoRows rows);
    // Consulted before automatic quits; absent means no preflight.
    AutoQuitLeasePreflight* aiLeaseManager = nullptr;
    std::function<void(const AIAppCloseCheckRequest&)> onAIAppCloseCheckRequest;

    static const std::vector<QString>& variantCapableBundleIdentifiers();
    static bool isVariantCapable(const QString& bundleIdentifier);

    const ProcessMonitorRefreshPolicy refreshPolicy{};
    static constexpr double smartSuggestionScanInterval = 30.0;

    // ---- listing and refresh ----
    // What the adaptive refresh follows: whether the interface is shown, and the live settings.
    struct AdaptiveRefreshInputs {
        bool showingOnboarding = false;
        Published<bool>& isMenuBarVisible;
        Published<std::shared_ptr<UserSettings>>& settings;
    };
    void startAdaptiveRefresh(const AdaptiveRefreshInputs& inputs);
    void refreshApps();
    // What the periodic timer does: the listing with the scan for launches without a window and the
    // pruning of gone processes, which walk /proc (once, shared).
    void refreshAppsFully() { refreshListing(true); }
    void togglePin(std::int32_t pid);

    // ---- quitting ----
    // True when the application's process is gone at the end; false when the attempt was skipped,
    // blocked or failed. Sample rows of demo mode are never signalled.
    QCoro::Task<bool> quitApp(AppInfo app, QuitSource source, NotificationPriority priority, bool force,
                              ActivityHistoryEvent::ReasonCode reasonCode,
                              std::optional<ActivityHistoryEvent::Source> activitySourceOverride = std::nullopt);
    bool isRetryPausedAfterFailures(const AppInfo& app, bool force) const;
    // Asks every listed application to quit but the excluded ones and those an AI agent holds
    // through a lease (the history says so for each, as for the engine's quits).
    QCoro::Task<void> quitAll(std::vector<QString> excluding);
    void configureAILeaseIntegration(AutoQuitLeasePreflight* manager, std::function<void(const AIAppCloseCheckRequest&)> onCloseCheckRequest);

    // ---- force quit ----
    std::int32_t resolvedPid(const AppInfo& app) const;
    QCoro::Task<bool> runNukeStrategy(AppInfo app, std::int32_t pid);
    QCoro::Task<bool> waitForProcessExit(std::int32_t pid, std::optional<std::uint64_t> startTime = std::nullopt);

    // ---- resource figures ----
    void refreshResourceUsage(bool targeted);
    // Where samples read processes (nullptr: ProcessTable::shared()) and where the read runs (empty:
    // a worker thread; tests pass one that runs the job at once).
    void setResourceSampling(const ProcessTable* table, std::function<void(std::function<void()>)> runner);
    const ResourceSampler& resourceSampler() const { return *resources_; }

    // ---- variants ----
    void classifyVariantIfNeeded(const RunningApplicationRef& app);
    void clearVariantCache();

    // ---- smart suggestions ----
    void scanForSmartSuggestionsIfNeeded();
    // The listed applications that could be offered a suggestion, in list order, at most 12.
    static std::vector<AppInfo> smartSuggestionCandidates(const std::vector<AppInfo>& apps, const UserSettings& settings,
                                                          const std::optional<SceneConfig>& activeScene);
    bool isSmartSuggestionScanRunning() const { return isSmartSuggestionScanRunning_; }

    // ---- kill safety ----
    // Whether a process still runs: gone means ESRCH, a zombie, or another process holding the pid
    // (when the start time is known). Replaceable for tests.
    void setLivenessProbe(LivenessProbe probe) { livenessProbe_ = std::move(probe); }
    bool isProcessAlive(pid_t pid, std::optional<std::uint64_t> startTime = std::nullopt) const;
    // A force quit kills the user's own processes itself (SIGKILL, start time checked); the answer is
    // nothing for a process of another user, which only the privileged helper may kill. Replaceable
    // for tests; empty: the default below.
    using OwnProcessKiller = std::function<std::optional<SignalOutcome>(pid_t pid, std::optional<std::uint64_t> startTime)>;
    void setOwnProcessKiller(OwnProcessKiller killer) { ownProcessKiller_ = std::move(killer); }
    static std::optional<SignalOutcome> killOwnProcess(pid_t pid, std::optional<std::uint64_t> startTime);
    // What a monitor without a killer of its own uses (killOwnProcess); a test run whose desktops
    // are made up installs one that signals nothing.
    static void setDefaultOwnProcessKiller(OwnProcessKiller killer);

    // ---- state the tests and the interface read ----
    bool isUIVisible() const { return isUIVisible_; }
    long fastRefreshTickCount() const { return fastRefreshTickCount_; }
    bool hasStartedAdaptiveRefresh() const { return hasStartedAdaptiveRefresh_; }
    const std::map<std::int32_t, AppVariantClassifier::ClassificationResult>& appVariantCache() const { return appVariantCache_; }
    const std::set<std::int32_t>& pendingClassificationPids() const { return pendingClassificationPids_; }
    const std::map<std::int32_t, std::int64_t>& quitFailureCounts() const { return quitFailureCounts_; }
    const std::set<std::int32_t>& recordedBackoffPids() const { return recordedBackoffPids_; }
    const std::map<std::int32_t, PendingQuitAttempt>& pendingQuitAttempts() const { return pendingQuitAttempts_; }

    // A graceful quit gives up after its last check, yet an application may still be saving and end
    // a moment later: when the process the failure was recorded for (same pid, same start time)
    // ends within this many seconds, the history is corrected to say that it closed.
    static constexpr double kLateExitWindow = 30.0;

private:
    // Runs quitApp: it keeps the failure counts and the quit history of the monitor.
    friend class QuitAttempt;

    struct ListingSnapshot {
        bool showBackgroundApps = false;
        bool showSystemApps = false;
        std::vector<QString> whitelist;
        std::vector<QString> blacklist;
        std::set<QString> configuredBundleIds;
    };
    // The latest value of each input the listing follows.
    struct ListingInputs {
        bool visible = false;
        ListingSnapshot listing;
    };

    void installWorkspaceObservers();
    void bindSettings(const std::shared_ptr<UserSettings>& newSettings);
    void deliverListingInputs();
    void configureRefreshTimer(bool visible);
    // full: a rebuild by the refresh timer, the only one that walks the whole process table.
    void refreshListing(bool full);
    void pruneProcessState(const std::set<std::int32_t>& livePids, bool full);
    bool shouldListApplication(const RunningApplication& app, bool variantAware) const;
    static bool isSystemLocation(const RunningApplication& app);
    std::vector<AppInfo> buildListing(bool full);
    void publish(std::vector<AppInfo> merged);
    // Runs fn on the main thread later, unless the monitor is gone by then.
    void postToSelf(std::function<void(ProcessMonitor&)> fn, double delay = 0);
    bool advancedProcessDetection() const;
    // Quit sequence helpers.
    QUuid quitAttemptID(std::int32_t pid, bool force) const;
    void recordEvent(const ActivityHistoryEvent& event) const;
    NotificationManager& notifications() const;
    std::optional<std::uint64_t> knownStartTime(const AppInfo& app, std::int32_t pid) const;
    bool isGone(const AppInfo& app, std::int32_t pid, std::optional<std::uint64_t> startTime) const;
    void requestGracefulQuit(const AppInfo& app);
    QCoro::Task<void> refreshAfterDelay();
    // Records the corrections of the failed quits whose process has ended since, and forgets those
    // too old to correct.
    void correctLateExits();
    QCoro::Task<void> runSmartSuggestionScan(std::vector<AppInfo> candidates, SmartSuggestionSource* guard);
    std::unique_ptr<ResourceSampler> makeResourceSampler(const ProcessTable* table, std::function<void(std::function<void()>)> runner);
    void rememberRelatedStartTimes();
    void dropStaleSecondaryPids(std::set<std::int32_t>& secondaryPids);
    QCoro::Task<void> runClassification(RunningApplicationRef app, std::int32_t pid, QString bundleIdentifier);

    ListingSnapshot listing_;
    ListingInputs inputs_;
    std::vector<Subscription> workspaceObserverTokens_;
    Subscription demoModeObserver_;
    ScheduledWork refreshTimer_;
    long fastRefreshTickCount_ = 0;
    bool hasStartedAdaptiveRefresh_ = false;
    bool isUIVisible_ = false;
    std::vector<Subscription> visibilityCancellable_;
    std::vector<Subscription> settingsSubscriptions_;
    // The rules and list entries under a pid, dropped when their process ends.
    ProcessEntries processEntries_;

    std::map<std::int32_t, AppVariantClassifier::ClassificationResult> appVariantCache_;
    // The desktop's own processes, read at each listing.
    std::set<pid_t> desktopComponents_;
    std::set<std::int32_t> pendingClassificationPids_;
    std::map<std::int32_t, std::int64_t> quitFailureCounts_;
    std::set<std::int32_t> recordedBackoffPids_;
    std::map<std::int32_t, PendingQuitAttempt> pendingQuitAttempts_;
    // Failed graceful quits whose process still ran when the failure was recorded, by pid: the
    // event that corrects the history if that process ends within kLateExitWindow.
    struct LateExit {
        std::optional<std::uint64_t> startTime;
        double failedAt = 0;
        ActivityHistoryEvent correction;
    };
    std::map<std::int32_t, LateExit> lateExits_;
    // When each process was last asked to quit (monotonic seconds): an application that answers
    // with a focused "save changes?" window is activated by our own request, not by the user.
    std::map<std::int32_t, double> lastQuitRequestAt_;
    // Start times of the related processes, as sampled, and of the folded instances, as listed; a
    // force quit hands them on with the pids.
    std::map<std::int32_t, std::uint64_t> processStartTimes_;

    bool isSmartSuggestionScanRunning_ = false;
    DemoRows demoRows_;
    std::optional<double> lastSmartSuggestionScan_;

    LivenessProbe livenessProbe_;
    OwnProcessKiller ownProcessKiller_;
    std::unique_ptr<ResourceSampler> resources_;

    // Lives as long as the monitor, until stop(); deferred work holds it weakly and does nothing
    // once it is gone.
    std::shared_ptr<ProcessMonitor*> self_ = std::make_shared<ProcessMonitor*>(this);
    // Every wait of the monitor and its quits, so stop() can end them.
    SleepGroup sleeps_;
};

} // namespace orvo
