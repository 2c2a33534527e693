#pragma once

#include "autoquit/AutoQuitPass.h"
#include "autoquit/AutoQuitScanState.h"
#include "autoquit/AutoQuitTarget.h"
#include "autoquit/BlockedActivityHistoryGate.h"
#include "vocabulary/ActivityHistoryEvent.h"
#include "history/NotificationManager.h"
#include "lease/AIAppLeaseManager.h"
#include "platform/Observable.h"
#include "platform/RunningApplication.h"
#include "platform/Scheduler.h"
#include "platform/Signal.h"
#include "platform/Workspace.h"
#include "processes/TerminalJobWatch.h"
#include "vocabulary/AppInfo.h"
#include "protection/ProtectionReason.h"
#include "settings/SceneConfig.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace orvo {

class ActivityHistoryStore;
class IdleTimeProvider;
class MemoryPressureSampling;
class PowerSourceMonitor;
class ProcessMonitor;
class ProtectionDecision;
class SceneConfigManager;
class SessionMonitor;
class UserAttentionSkill;
class UserSettings;

// Decides, again and again, which idle applications to quit. Wakes on one timer whose interval
// follows the interface, the screen lock, the power source and the user's input idle time, and on
// workspace, session, settings, scene and process-list events, and on a change in a protection's
// source while something is protected (the protection may have ended) or a guarded application's
// clock runs (one may have begun); at most one scan runs and at most one waits. While the interface
// is open the timer repeats; out of sight it wakes once, at the earliest idle deadline or end of a
// protection that ends by itself (a lease, a traffic hold), with a 30-second safety net. A full
// pass keeps an idle clock per application on the monotonic clock and quits, through the process
// monitor, those whose clock has passed their threshold and that nothing protects. Main thread only.
class AutoQuitEngine final : public ObservableObject {
public:
    using LeaseStatus = AIAppLeaseManager::LeaseStatus;

    static constexpr double dockWindowlessQuitDelay = 2.0;
    static constexpr double dockWindowlessCheckInterval = 1.0;
    // Least time between two timer-driven full passes while dock-windowless mode is on.
    static constexpr double minimumFullScanInterval = 5.0;
    static constexpr double watchingBaseInterval = 1.0;
    static constexpr double defaultBaseInterval = 5.0;
    // A failed quit is due again this many seconds later.
    static constexpr double failedQuitRetryDelay = 30.0;
    // Memory pressure never shortens a threshold below this.
    static constexpr double pressureMinimumThreshold = 180.0;
    // A terminal whose job no exit tells the end of (its shell's own work, or a kernel without exit
    // descriptors) is looked at again this often; a job that is a process of its own is watched.
    static constexpr double terminalJobRecheckInterval = 10.0;
    // The batch read of lease states ends as "no leases" after this long.
    static constexpr double leaseSnapshotTimeout = 2.0;

    // The engine keeps references to the process monitor, the protection decision, the lease and
    // scene managers and the session and power monitors; they must outlive it. Without a lease
    // manager there are no leases, without a scene manager no scene, without session or power
    // monitors the screen counts as unlocked and the machine as on mains. Starts nothing.
    AutoQuitEngine(ProcessMonitor& processMonitor, ProtectionDecision& smartGuardManager,
                   AIAppLeaseManager* aiAppLeaseManager, SceneConfigManager* sceneManager,
                   std::shared_ptr<UserSettings> settings, std::weak_ptr<ActivityHistoryStore> activityHistoryStore,
                   std::shared_ptr<IdleTimeProvider> idleProvider,
                   std::shared_ptr<MemoryPressureSampling> memoryPressureSampling,
                   SessionMonitor* sessionMonitor = nullptr, PowerSourceMonitor* powerSourceMonitor = nullptr);
    ~AutoQuitEngine();
    AutoQuitEngine(const AutoQuitEngine&) = delete;
    AutoQuitEngine& operator=(const AutoQuitEngine&) = delete;

    // ---- published state ----
    Published<bool> isEnabled{*this, true};
    // Application keys whose automatic quit has been decided and not yet ended.
    Published<std::set<QString>> autoQuittingBundleIds{*this, {}};
    Published<std::set<QString>> protectedBundleIds{*this, {}};
    Published<std::map<QString, ProtectionReasonSet>> protectionReasons{*this, {}};
    Published<std::map<QString, LeaseStatus>> aiLeaseStatusByBundleId{*this, {}};
    // Start of each application's idle period, in monotonic seconds (Scheduler::main().now()), so a
    // change of the wall clock neither hastens nor delays a quit.
    Published<std::map<QString, double>> idleTimes{*this, {}};
    // Never null. Replacing it moves the engine's subscriptions to the new object.
    Published<std::shared_ptr<UserSettings>> settings;
    // After each scheduled full pass, its decisions published and its quits under way (none when a
    // pause or stop came meanwhile).
    Signal<> fullPassEnded;

    // ---- lifecycle ----
    // Arms the timer, subscribes to its events and requests the first full pass. A second call
    // behaves as resume().
    void start(UserAttentionSkill& attentionSkill);
    // Holds the engine until resume(): no timer, and wake events and scan requests do nothing.
    // A pass already running completes but launches no quits.
    void pause();
    void resume();
    // pause() without the log line.
    void stop();

    // One full pass now, bypassing the scan scheduler.
    QCoro::Task<void> checkAndQuit();
    // Asks every listed application to quit except the whitelist, the active scene's keep-running
    // list, every application the whitelist rule protects, and this program itself.
    QCoro::Task<void> quitAllNow();

    // ---- idle clocks and thresholds ----
    double baseThreshold(const std::optional<QString>& bundleId) const;
    double effectiveThreshold(const std::optional<QString>& bundleId) const;
    // The elapsed fraction of the effective threshold, at most 1 (1 when the threshold is zero or
    // less); none when no countdown applies.
    std::optional<double> idleProgress(const QString& bundleId) const;
    // The user acted on the application: its clock and those of its variants start afresh.
    void notifyAppInteraction(const QString& bundleId);
    void setIdleTime(const QString& bundleId, double monotonicStart);
    void updateMemoryPressureBoost();
    bool memoryPressureBoostActive() const { return memoryPressureBoostActive_; }
    bool hasSeenMemoryPressureSnapshot() const { return hasSeenMemoryPressureSnapshot_; }

    // ---- decision ----
    QCoro::Task<bool> isProtected(AppInfo app);
    std::optional<ActivityHistoryEvent::Source> activitySourceOverride(const QString& bundleId) const;
    // Runs the protection checks side by side and decides each application as its check ends.
    QCoro::Task<void> evaluateCandidates(const AutoQuitPassInputs& inputs, AutoQuitPassOutputs& outputs);
    // Quits the targets side by side and settles their clocks.
    QCoro::Task<void> quitTargets(std::vector<AutoQuitTarget> targets);

    // ---- cadence and scan requests ----
    void applyTimerCadence();
    // The timer interval for a base (default: 1 s while the user watches, else 5 s).
    double timerInterval(std::optional<double> baseInterval = std::nullopt) const;
    // How far the system may move a tick: 20 % of the interval, at most 1 s.
    static double timerTolerance(double interval);
    void requestScheduledScan();
    void requestScan(AutoQuitScanKind kind);
    void wakeScan(const QString& reason);
    void reevaluateTimerCadence();
    void scheduleSettingsReconciliation();
    void handleApplicationActivated(const RunningApplicationRef& app);

    // Whether the desktop is a Wayland session, where an application without an X11 window may have
    // windows Orvo cannot see; such an application is never quit automatically. Tests replace it.
    std::function<bool()> isWaylandSession = &Workspace::isWaylandSession;

    // ---- dock-windowless mode ----
    // The dock-windowless pass over the applications shown in the taskbar; absent: nothing to do.
    std::function<QCoro::Task<void>(std::vector<AppInfo>)> dockWindowlessProcessor;
    std::map<QString, double> dockWindowlessSince;
    std::set<QString> dockAppsSeenWithWindows;
    std::set<QString> dockWindowlessIgnoredWithoutHistory;
    std::map<QString, double> dockWindowlessProtectionRetryAfter;
    void clearDockWindowlessTracking(const QString& reason);
    QCoro::Task<void> runDockWindowlessScan();

    // ---- state the interface and tests read ----
    bool hasStarted() const { return hasStarted_; }
    bool isPaused() const { return paused_; }
    bool hasTimer() const { return timer_ && !timer_.isCancelled(); }
    double currentTimerTolerance() const { return timerTolerance_; }
    bool fullScanSuspended() const { return fullScanSuspended_; }
    bool isMenuBarVisible() const { return isMenuBarVisible_; }
    const AutoQuitTimerCadenceState& timerCadenceState() const { return timerCadenceState_; }
    const AutoQuitRefreshState& refreshState() const { return refreshState_; }
    const AutoQuitScanCadence& scanCadence() const { return scanCadence_; }
    const BlockedActivityHistoryGate& blockedActivityHistoryGate() const { return blockedActivityHistoryGate_; }
    UserAttentionSkill* attentionSkill() const { return attentionSkill_; }
    // Empty once the engine is gone: for objects that refer to the engine without owning it.
    std::weak_ptr<AutoQuitEngine*> weakReference() const { return self_; }

private:
    const UserSettings& currentSettings() const { return *settings.get(); }
    // The active scene while Focus integration is on.
    std::optional<SceneConfig> effectiveScene() const;
    DefaultAppPolicy effectivePolicy(const std::optional<SceneConfig>& scene) const;
    double currentBaseInterval() const;
    bool isDue(double clockStart, double effective) const;
    void cancelTimer();
    // Out of sight and without dock-windowless mode, an interval below the hidden minimum paces
    // passes by the idle clocks: the timer is a one-shot at the earliest deadline.
    bool pacesByDeadline(double interval) const;
    // The earliest time still ahead at which an idle clock of the last pass's candidates runs out.
    std::optional<double> nextDeadline() const;
    // The earliest time still ahead at which a protection of one of them ends by itself.
    std::optional<double> nextProtectionEnd() const;
    // Where a candidate's traffic window may begin: when its idle clock started.
    double trafficWindowFrom(const QString& bundleId) const;
    // Whether a pass looks for a job the application may run in a terminal (no watched job known),
    // and how far: while the user watches, and when its clock starts, beyond what the last look saw;
    // when its clock has run out, everywhere, as the quit rests on it.
    std::optional<TerminalJobWatch::Search> jobSearch(const AppInfo& app, const AutoQuitPassInputs& inputs) const;
    void armTimer(double interval);
    // After a full pass, or a clock set from outside: the one-shot for the next deadline.
    void armNextPass();
    void armFollowUp(double interval);
    void onTimerTick();
    void onAttentionChanged(bool watching);
    // A source told of a change that may begin or end a protection: judged again at once, once per
    // turn.
    void noteProtectionMayHaveChanged(const QString& reason);
    void recheckProtected(const QString& reason);
    void bindSettings();
    void haltScanning();
    void startScanTask(AutoQuitScanKind kind);
    QCoro::Task<void> runScan(AutoQuitScanKind kind, std::uint64_t generation);
    QCoro::Task<void> processDockWindowlessApps(std::vector<AppInfo> apps);
    std::vector<AppInfo> dockCandidates() const;
    void clearPublishedState();
    void clearDockWindowlessFields();
    void clearClock(const QString& bundleId);
    void dropTargets(const std::vector<AutoQuitTarget>& targets);
    // checkAgain: the check is too old to quit on; a fresh one decides.
    enum class Decision { done, checkAgain };
    Decision decide(const CandidateProtectionCheck& check, const AutoQuitPassInputs& inputs, AutoQuitPassOutputs& outputs);
    // On a Wayland session, an application that may have no X11 window (logged once per key).
    bool mayHaveUnseenWindows(const AppInfo& app, const QString& bundleId);
    void recordBlockedEvent(const QString& bundleId, const QString& appName, ActivityHistoryEvent::ReasonCode reasonCode,
                            const char* messageKey, const char* detailsKey, AutoQuitPassOutputs& outputs);
    // Posts fn to the main thread; it runs only while the engine lives.
    void postToSelf(std::function<void(AutoQuitEngine&)> fn);

    // What a decision depends on of one listed application: its process, its key, a pin, being in
    // front. The list also changes with every resource sample; only a change of these wakes a pass.
    struct ListedApp {
        std::int32_t id;
        std::optional<QString> bundleIdentifier;
        bool isPinned;
        bool isActive;
        RunningApplicationRef runningApp;
        bool operator==(const ListedApp&) const = default;
    };
    static std::vector<ListedApp> listedAppsOf(const std::vector<AppInfo>& apps);

    ProcessMonitor& processMonitor_;
    ProtectionDecision& smartGuardManager_;
    AIAppLeaseManager* aiAppLeaseManager_;
    SceneConfigManager* sceneManager_;
    std::weak_ptr<ActivityHistoryStore> activityHistoryStore_;
    std::shared_ptr<IdleTimeProvider> idleProvider_;
    // The last idle time read and when: it grows no faster than the clock until the next input.
    struct IdleReading {
        double seconds = 0;
        double at = 0;
    };
    mutable std::optional<IdleReading> lastIdle_;
    std::shared_ptr<MemoryPressureSampling> memoryPressureSampling_;
    SessionMonitor* sessionMonitor_;
    PowerSourceMonitor* powerSourceMonitor_;
    UserAttentionSkill* attentionSkill_ = nullptr;

    ScheduledWork timer_;
    ScheduledWork followUp_;
    // When the one-shot of a pace by deadline is due; none for a repeating timer.
    std::optional<double> timerDueAt_;
    double timerTolerance_ = 0;
    AutoQuitScanCadence scanCadence_;
    AutoQuitRefreshState refreshState_;
    AutoQuitTimerCadenceState timerCadenceState_;
    bool settingsReconciliationPending_ = false;
    BlockedActivityHistoryGate blockedActivityHistoryGate_;
    bool fullScanSuspended_ = false;
    bool hasStarted_ = false;
    bool paused_ = false;
    // Moves on with every pause or stop: a scan started before it no longer owns the scheduler's
    // state, and a pass that spans it launches no quits.
    std::uint64_t scanGeneration_ = 0;
    bool memoryPressureBoostActive_ = false;
    bool hasSeenMemoryPressureSnapshot_ = false;
    bool isMenuBarVisible_ = false;

    // The quit candidates of the last full pass, whose clocks pace the timer out of sight.
    std::set<QString> pacedCandidates_;
    // When the protections of candidates in the last full pass end by themselves (a lease's grace,
    // a traffic hold) or are to be judged again (traffic), in monotonic seconds.
    std::map<QString, double> protectionEnds_;
    // The last pass's candidates whose rule has a guard: a change of a source may protect them.
    std::set<QString> guardedCandidates_;
    bool recheckPending_ = false;
    // The jobs found in terminals, watched until they end.
    TerminalJobWatch terminalJobs_;
    std::vector<ListedApp> listedApps_;
    // Keys already logged as left alone on a Wayland session.
    std::set<QString> leftAloneOnWayland_;
    Subscription modeCancellable_;
    std::vector<Subscription> bag_;
    std::vector<Subscription> settingsSubscriptions_;

    // Lives as long as the engine; deferred work and suspended passes hold it weakly.
    std::shared_ptr<AutoQuitEngine*> self_ = std::make_shared<AutoQuitEngine*>(this);
};

} // namespace orvo
