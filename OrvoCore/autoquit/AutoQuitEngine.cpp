#include "autoquit/AutoQuitEngine.h"

#include "platform/PerformanceDiagnostics.h"
#include "autoquit/AutoQuitBackgroundThrottlePolicy.h"
#include "autoquit/UserAttentionSkill.h"
#include "platform/IdleTimeProvider.h"
#include "platform/Logging.h"
#include "platform/PowerSourceMonitor.h"
#include "platform/SessionMonitor.h"
#include "platform/Workspace.h"
#include "processes/ProcessMonitor.h"
#include "protection/ProtectionDecision.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

constexpr double kIntervalEpsilon = 0.01;
// How late a pass paced by a deadline comes, so that a timer rounded to the millisecond finds it due.
constexpr double kDeadlineMargin = 0.02;

void count(const char* name) { PerformanceDiagnostics::shared().record(QString::fromLatin1(name), 0); }

} // namespace

AutoQuitEngine::AutoQuitEngine(ProcessMonitor& processMonitor, ProtectionDecision& smartGuardManager,
                               AIAppLeaseManager* aiAppLeaseManager, SceneConfigManager* sceneManager,
                               std::shared_ptr<UserSettings> settingsObject,
                               std::weak_ptr<ActivityHistoryStore> activityHistoryStore,
                               std::shared_ptr<IdleTimeProvider> idleProvider,
                               std::shared_ptr<MemoryPressureSampling> memoryPressureSampling,
                               SessionMonitor* sessionMonitor, PowerSourceMonitor* powerSourceMonitor)
    : settings(*this, std::move(settingsObject),
               [this](const std::shared_ptr<UserSettings>& previous, const std::shared_ptr<UserSettings>& current) {
                   if (hasStarted_ && previous != current) {
                       bindSettings();
                       scheduleSettingsReconciliation();
                   }
               })
    , processMonitor_(processMonitor)
    , smartGuardManager_(smartGuardManager)
    , aiAppLeaseManager_(aiAppLeaseManager)
    , sceneManager_(sceneManager)
    , activityHistoryStore_(std::move(activityHistoryStore))
    , idleProvider_(std::move(idleProvider))
    , memoryPressureSampling_(std::move(memoryPressureSampling))
    , sessionMonitor_(sessionMonitor)
    , powerSourceMonitor_(powerSourceMonitor)
{
}

AutoQuitEngine::~AutoQuitEngine()
{
    self_.reset();
    timer_.cancel();
}

void AutoQuitEngine::postToSelf(std::function<void(AutoQuitEngine&)> fn)
{
    std::weak_ptr<AutoQuitEngine*> weak = self_;
    Scheduler::main().post([weak, fn = std::move(fn)] {
        if (auto self = weak.lock())
            fn(**self);
    });
}

// ---- lifecycle ----

void AutoQuitEngine::start(UserAttentionSkill& attentionSkill)
{
    if (hasStarted_) {
        resume();
        return;
    }
    hasStarted_ = true;
    attentionSkill_ = &attentionSkill;
    isMenuBarVisible_ = attentionSkill.isUserWatching.get();

    applyTimerCadence();

    modeCancellable_ = attentionSkill.subscribeIsUserWatching([this](bool watching) {
        postToSelf([watching](AutoQuitEngine& engine) { engine.onAttentionChanged(watching); });
    });
    bindSettings();
    listedApps_ = listedAppsOf(processMonitor_.runningApps.get());
    bag_.push_back(processMonitor_.runningApps.subscribe([this](const std::vector<AppInfo>& apps) {
        auto listed = listedAppsOf(apps);
        if (listed == listedApps_)
            return;
        listedApps_ = std::move(listed);
        postToSelf([](AutoQuitEngine& engine) { engine.wakeScan(QStringLiteral("process list changed")); });
    }));

    Workspace& workspace = Workspace::shared();
    bag_.push_back(workspace.didActivateApplication.subscribe([this](RunningApplicationRef app) {
        postToSelf([app = std::move(app)](AutoQuitEngine& engine) { engine.handleApplicationActivated(app); });
    }));
    bag_.push_back(workspace.didLaunchApplication.subscribe([this](RunningApplicationRef) {
        postToSelf([](AutoQuitEngine& engine) { engine.wakeScan(QStringLiteral("application launched")); });
    }));
    bag_.push_back(workspace.didTerminateApplication.subscribe([this](RunningApplicationRef) {
        postToSelf([](AutoQuitEngine& engine) { engine.wakeScan(QStringLiteral("application terminated")); });
    }));

    // The start and end of a protection come as a change of its source (a player started or
    // paused, a power lock or a sound stream taken or released, a lease or a terminal's job
    // ended): the quit then follows the idle timeout from the end of the last one, not the next
    // safety net. Nothing is asked of a source for it.
    bag_.push_back(smartGuardManager_.protectionMayHaveChanged.subscribe([this] {
        noteProtectionMayHaveChanged(QStringLiteral("a protection's source changed"));
    }));
    if (aiAppLeaseManager_)
        bag_.push_back(aiAppLeaseManager_->leaseEnded.subscribe([this](const QString&) {
            noteProtectionMayHaveChanged(QStringLiteral("an AI lease ended"));
        }));
    bag_.push_back(terminalJobs_.jobsEnded.subscribe([this] {
        noteProtectionMayHaveChanged(QStringLiteral("a terminal's job ended"));
    }));

    // A scene brings lists and a threshold of its own: judged again at once, not at the next deadline.
    if (sceneManager_)
        bag_.push_back(sceneManager_->objectWillChange.subscribe([this] { scheduleSettingsReconciliation(); }));

    if (sessionMonitor_) {
        bag_.push_back(sessionMonitor_->didWake.subscribe([this] {
            postToSelf([](AutoQuitEngine& engine) { engine.wakeScan(QStringLiteral("system did wake")); });
        }));
        bag_.push_back(sessionMonitor_->sessionActiveChanged.subscribe([this](bool active) {
            postToSelf([active](AutoQuitEngine& engine) {
                if (active)
                    engine.wakeScan(QStringLiteral("session became active"));
                else
                    engine.reevaluateTimerCadence();
            });
        }));
        // Lock and sleep change the cadence only: the interval may widen.
        bag_.push_back(sessionMonitor_->willSleep.subscribe([this] {
            postToSelf([](AutoQuitEngine& engine) { engine.reevaluateTimerCadence(); });
        }));
        bag_.push_back(sessionMonitor_->screenLockChanged.subscribe([this](bool) {
            postToSelf([](AutoQuitEngine& engine) { engine.reevaluateTimerCadence(); });
        }));
    }

    requestScheduledScan();
}


std::vector<AutoQuitEngine::ListedApp> AutoQuitEngine::listedAppsOf(const std::vector<AppInfo>& apps)
{
    std::vector<ListedApp> listed;
    listed.reserve(apps.size());
    for (const AppInfo& app : apps)
        listed.push_back({app.id, app.bundleIdentifier, app.isPinned, app.isActive, app.runningApp});
    return listed;
}

void AutoQuitEngine::bindSettings()
{
    settingsSubscriptions_.clear();
    const auto& object = settings.get();
    if (!object)
        return;
    settingsSubscriptions_.push_back(object->enableDockWindowlessAutoQuit.subscribe([this](const bool& enabled) {
        postToSelf([enabled](AutoQuitEngine& engine) {
            if (!enabled)
                engine.clearDockWindowlessTracking(QStringLiteral("feature disabled"));
            engine.scanCadence_.lastFullScanUptime.reset();
            engine.scheduleSettingsReconciliation();
        });
    }));
    settingsSubscriptions_.push_back(object->objectWillChange.subscribe([this] { scheduleSettingsReconciliation(); }));
}

void AutoQuitEngine::onAttentionChanged(bool watching)
{
    isMenuBarVisible_ = watching;
    if (watching)
        wakeScan(QStringLiteral("menu bar became visible"));
    // Opening narrows the interval to the watching base at once; closing widens it again.
    applyTimerCadence();
}

void AutoQuitEngine::noteProtectionMayHaveChanged(const QString& reason)
{
    if (recheckPending_)
        return;
    recheckPending_ = true;
    postToSelf([reason](AutoQuitEngine& engine) {
        engine.recheckPending_ = false;
        engine.recheckProtected(reason);
    });
}

void AutoQuitEngine::recheckProtected(const QString& reason)
{
    if (!hasStarted_ || paused_)
        return;
    // A full pass under way may have read the source before it changed: one more follows it.
    if (refreshState_.runningKind == AutoQuitScanKind::full) {
        refreshState_.queuedKind = AutoQuitScanKind::full;
        return;
    }
    // Nothing protected and no guarded clock running: nothing ended, nothing began that a clock
    // must see, and no pass is spent on it.
    const bool clockRuns = std::any_of(guardedCandidates_.begin(), guardedCandidates_.end(),
                                       [&](const QString& id) { return idleTimes->count(id) > 0; });
    if (protectedBundleIds->empty() && !clockRuns)
        return;
    wakeScan(reason);
}

void AutoQuitEngine::haltScanning()
{
    paused_ = true;
    cancelTimer();
    timerCadenceState_ = {};
    refreshState_ = {};
    scanCadence_.lastFullScanUptime.reset();
    ++scanGeneration_;
}

void AutoQuitEngine::pause()
{
    qCInfo(log::autoQuit(), "engine paused (system event)");
    haltScanning();
}

void AutoQuitEngine::stop() { haltScanning(); }

void AutoQuitEngine::resume()
{
    qCInfo(log::autoQuit(), "engine resuming...");
    paused_ = false;
    if (!hasStarted_)
        return;
    fullScanSuspended_ = false;
    applyTimerCadence();
    requestScheduledScan();
}

// ---- timer cadence ----

double AutoQuitEngine::timerTolerance(double interval) { return std::min(interval * 0.2, 1.0); }

double AutoQuitEngine::currentBaseInterval() const
{
    return attentionSkill_ && attentionSkill_->isUserWatching.get() ? watchingBaseInterval : defaultBaseInterval;
}

double AutoQuitEngine::timerInterval(std::optional<double> baseInterval) const
{
    const double base = baseInterval.value_or(currentBaseInterval());
    if (currentSettings().enableDockWindowlessAutoQuit.get())
        return std::min(dockWindowlessCheckInterval, base);
    const auto locked = [&] { return sessionMonitor_ && sessionMonitor_->isScreenLocked().value_or(false); };
    const auto onBattery = [&] { return powerSourceMonitor_ && powerSourceMonitor_->isOnBattery().value_or(false); };
    // Unmeasurable idle time counts as a user at the keyboard. The last reading carried forward is
    // an upper bound; while it stays below every threshold it settles the pace, and the X server is
    // asked only when the answer could matter (at most once per threshold's span while in use).
    const auto idle = [&] {
        if (!idleProvider_)
            return 0.0;
        const double now = Scheduler::main().now();
        if (lastIdle_) {
            const double bound = lastIdle_->seconds + std::max(0.0, now - lastIdle_->at);
            if (bound < std::min(AutoQuitBackgroundThrottlePolicy::idleBatteryThreshold,
                                 AutoQuitBackgroundThrottlePolicy::idleThrottleThreshold))
                return bound;
        }
        const auto seconds = idleProvider_->getSystemIdleTime();
        if (seconds)
            lastIdle_ = IdleReading{*seconds, now};
        else
            lastIdle_.reset();
        return seconds.value_or(0.0);
    };
    return AutoQuitBackgroundThrottlePolicy::interval(base, isMenuBarVisible_, false, !fullScanSuspended_, locked, onBattery, idle);
}

void AutoQuitEngine::cancelTimer()
{
    timer_.cancel();
    timer_ = ScheduledWork();
    timerDueAt_.reset();
    followUp_.cancel();
    followUp_ = ScheduledWork();
}

bool AutoQuitEngine::pacesByDeadline(double interval) const
{
    return !isMenuBarVisible_ && !currentSettings().enableDockWindowlessAutoQuit.get()
        && interval < AutoQuitBackgroundThrottlePolicy::minimumHiddenInterval;
}

std::optional<double> AutoQuitEngine::nextDeadline() const
{
    // Only the candidates of the last pass: a clock left by an application that went has no deadline.
    // One already past was judged and left (its quit runs, or it may have unseen windows).
    const double now = Scheduler::main().now();
    std::optional<double> earliest;
    for (const QString& id : pacedCandidates_) {
        const auto clock = idleTimes->find(id);
        if (clock == idleTimes->end() || autoQuittingBundleIds->count(id))
            continue;
        const double due = clock->second + std::max(effectiveThreshold(id), 0.0);
        if (due > now && (!earliest || due < *earliest))
            earliest = due;
    }
    return earliest;
}

std::optional<double> AutoQuitEngine::nextProtectionEnd() const
{
    const double now = Scheduler::main().now();
    std::optional<double> earliest;
    for (const auto& [id, ends] : protectionEnds_)
        if (ends > now && (!earliest || ends < *earliest))
            earliest = ends;
    return earliest;
}

void AutoQuitEngine::armTimer(double interval)
{
    std::weak_ptr<AutoQuitEngine*> weak = self_;
    auto tick = [weak] {
        if (auto self = weak.lock())
            (*self)->onTimerTick();
    };
    if (!pacesByDeadline(interval)) {
        cancelTimer();
        timerTolerance_ = timerTolerance(interval);
        timer_ = Scheduler::main().every(interval, std::move(tick), timerTolerance_);
        return;
    }
    // Out of sight, only a clock running out or a protection ending by itself needs a pass: one
    // wake-up at the earliest, when it comes (a pass just before it, for another reason, must not
    // put it off). What no event tells (memory pressure) is looked at by the safety net.
    const double now = Scheduler::main().now();
    const auto deadline = nextDeadline();
    const double safetyNet = std::max(interval, AutoQuitBackgroundThrottlePolicy::minimumHiddenInterval);
    bool atDeadline = deadline && *deadline - now < safetyNet;
    // A deadline is met a little late rather than early: a pass before it would find nothing due.
    double due = now + (atDeadline ? *deadline - now + kDeadlineMargin : safetyNet);
    if (const auto ends = nextProtectionEnd(); ends && *ends + kDeadlineMargin < due) {
        due = *ends + kDeadlineMargin;
        atDeadline = true;
    }
    // A one-shot already armed to run no later keeps its time: its pass arms the next, and a
    // cancelled one would still wake the event loop for nothing.
    if (hasTimer() && timerDueAt_ && *timerDueAt_ + timerTolerance_ <= due + kDeadlineMargin)
        return;
    cancelTimer();
    // The safety net may wait for the program's next wake-up (the listing's comes every 30 s) rather
    // than wake it once more; a deadline is kept to the moment.
    timerTolerance_ = atDeadline ? 0 : safetyNet;
    timerDueAt_ = due;
    timer_ = Scheduler::main().after(due - now, std::move(tick), timerTolerance_);
}

void AutoQuitEngine::armFollowUp(double interval)
{
    followUp_.cancel();
    followUp_ = ScheduledWork();
    // On a steady cadence too, a protection that ends by itself, or traffic followed before a quit,
    // gets its pass when due rather than at the next tick, when that comes later.
    const auto ends = nextProtectionEnd();
    const double now = Scheduler::main().now();
    if (!ends || *ends - now >= interval)
        return;
    std::weak_ptr<AutoQuitEngine*> weak = self_;
    followUp_ = Scheduler::main().after(*ends - now + kDeadlineMargin, [weak] {
        if (auto self = weak.lock()) {
            (*self)->scanCadence_.lastFullScanUptime.reset();
            (*self)->requestScheduledScan();
        }
    }, 0);
}

void AutoQuitEngine::armNextPass()
{
    if (paused_ || !hasStarted_ || fullScanSuspended_ || !timerCadenceState_.interval)
        return;
    if (!pacesByDeadline(*timerCadenceState_.interval)) {
        armFollowUp(*timerCadenceState_.interval);
        return;
    }
    // With the cadence of this moment (the user's idle time may have widened it).
    const double interval = timerInterval();
    if (std::abs(*timerCadenceState_.interval - interval) > kIntervalEpsilon) {
        applyTimerCadence();
        return;
    }
    armTimer(interval);
}

void AutoQuitEngine::onTimerTick()
{
    // A one-shot that fired reads as no timer: the pass re-arms it when it ends.
    reevaluateTimerCadence();
    requestScheduledScan();
}

void AutoQuitEngine::applyTimerCadence()
{
    const UserSettings& s = currentSettings();
    if (!s.enableAutoQuit.get() && !s.enableDockWindowlessAutoQuit.get()) {
        cancelTimer();
        timerCadenceState_ = {};
        return;
    }
    if (paused_)
        return;
    const double interval = timerInterval();
    if (!timerCadenceState_.interval || std::abs(*timerCadenceState_.interval - interval) > kIntervalEpsilon) {
        timerCadenceState_.interval = interval;
        armTimer(interval);
        return;
    }
    if (!hasTimer())
        armTimer(interval);
}

void AutoQuitEngine::reevaluateTimerCadence()
{
    if (!hasTimer())
        return;
    const auto previous = timerCadenceState_.interval;
    applyTimerCadence();
    const auto current = timerCadenceState_.interval;
    if (previous && current && std::abs(*previous - *current) > kIntervalEpsilon) {
        count("autoQuit.cadenceChanged");
        qCDebug(log::autoQuit(), "auto-quit cadence changed: %.1fs -> %.1fs", *previous, *current);
    }
}

// ---- scan requests ----

void AutoQuitEngine::requestScheduledScan()
{
    if (paused_)
        return;
    const bool dockWindowless = currentSettings().enableDockWindowlessAutoQuit.get();
    if (fullScanSuspended_) {
        if (dockWindowless)
            requestScan(AutoQuitScanKind::dockWindowless);
        return;
    }
    const double now = Scheduler::main().now();
    if (dockWindowless && scanCadence_.lastFullScanUptime && now - *scanCadence_.lastFullScanUptime < minimumFullScanInterval) {
        requestScan(AutoQuitScanKind::dockWindowless);
        return;
    }
    scanCadence_.lastFullScanUptime = now;
    requestScan(AutoQuitScanKind::full);
}

void AutoQuitEngine::requestScan(AutoQuitScanKind kind)
{
    if (paused_)
        return;
    if (!refreshState_.runningKind) {
        refreshState_ = {kind, std::nullopt};
        startScanTask(kind);
        return;
    }
    // A running scan of the same or a higher kind covers the request.
    if (*refreshState_.runningKind >= kind)
        return;
    if (!refreshState_.queuedKind || *refreshState_.queuedKind < kind)
        refreshState_.queuedKind = kind;
}

void AutoQuitEngine::startScanTask(AutoQuitScanKind kind)
{
    const std::uint64_t generation = scanGeneration_;
    postToSelf([kind, generation](AutoQuitEngine& engine) {
        // A pause since the request cancelled it.
        if (generation != engine.scanGeneration_)
            return;
        // Not awaited: the scan reports back through the scheduler's state.
        { auto scan = engine.runScan(kind, generation); }
    });
}

QCoro::Task<void> AutoQuitEngine::runScan(AutoQuitScanKind kind, std::uint64_t generation)
{
    const std::weak_ptr<AutoQuitEngine*> alive = self_;
    qCDebug(log::autoQuit(), "auto-quit pass: %s", kind == AutoQuitScanKind::full ? "full" : "windowless applications");
    if (kind == AutoQuitScanKind::full)
        co_await checkAndQuit();
    else
        co_await runDockWindowlessScan();
    if (alive.expired())
        co_return;
    if (kind == AutoQuitScanKind::full) {
        fullPassEnded.emit();
        if (alive.expired())
            co_return;
    }
    // Paused meanwhile: the scheduler's state belongs to whatever came after.
    if (generation != scanGeneration_)
        co_return;
    if (kind == AutoQuitScanKind::full)
        armNextPass();
    if (!refreshState_.queuedKind) {
        refreshState_.runningKind.reset();
        co_return;
    }
    const AutoQuitScanKind next = *refreshState_.queuedKind;
    refreshState_ = {next, std::nullopt};
    startScanTask(next);
}

void AutoQuitEngine::wakeScan(const QString& reason)
{
    if (!hasStarted_ || paused_)
        return;
    fullScanSuspended_ = false;
    scanCadence_.lastFullScanUptime.reset();
    count("autoQuit.wake");
    qCDebug(log::autoQuit(), "waking auto-quit scan: %s", qUtf8Printable(reason));
    if (!hasTimer())
        applyTimerCadence();
    requestScheduledScan();
}

void AutoQuitEngine::scheduleSettingsReconciliation()
{
    if (settingsReconciliationPending_)
        return;
    settingsReconciliationPending_ = true;
    // One turn later, so a burst of changes collapses into one reconciliation.
    postToSelf([](AutoQuitEngine& engine) {
        engine.settingsReconciliationPending_ = false;
        engine.fullScanSuspended_ = false;
        engine.scanCadence_.lastFullScanUptime.reset();
        engine.applyTimerCadence();
        engine.requestScheduledScan();
    });
}

void AutoQuitEngine::handleApplicationActivated(const RunningApplicationRef& app)
{
    if (!app)
        return;
    const QString bundleId = app->applicationKey();
    const QString base = AppInfo::baseBundleIdentifier(bundleId);
    auto clocks = idleTimes.get();
    if (std::erase_if(clocks, [&](const auto& entry) { return AppInfo::baseBundleIdentifier(entry.first) == base; }) > 0)
        idleTimes = std::move(clocks);
    blockedActivityHistoryGate_.releaseKeys(bundleId);
    wakeScan(QStringLiteral("application activated"));
}

// ---- dock-windowless mode ----

void AutoQuitEngine::clearDockWindowlessFields()
{
    dockWindowlessSince.clear();
    dockAppsSeenWithWindows.clear();
    dockWindowlessIgnoredWithoutHistory.clear();
    dockWindowlessProtectionRetryAfter.clear();
}

void AutoQuitEngine::clearDockWindowlessTracking(const QString& reason)
{
    if (!dockWindowlessSince.empty() || !dockAppsSeenWithWindows.empty() || !dockWindowlessIgnoredWithoutHistory.empty())
        qCInfo(log::autoQuit(), "[dock_windowless] clearing tracking: %s pending=%ld seen=%ld ignored=%ld", qUtf8Printable(reason),
               long(dockWindowlessSince.size()), long(dockAppsSeenWithWindows.size()),
               long(dockWindowlessIgnoredWithoutHistory.size()));
    clearDockWindowlessFields();
}

std::vector<AppInfo> AutoQuitEngine::dockCandidates() const
{
    std::vector<AppInfo> apps;
    // A desktop entry keeps a launcher icon after the last taskbar window closed: those count too.
    for (const AppInfo& app : processMonitor_.runningApps.get())
        if (app.runningApp->activationPolicy() != RunningApplication::ActivationPolicy::prohibited)
            apps.push_back(app);
    return apps;
}

QCoro::Task<void> AutoQuitEngine::processDockWindowlessApps(std::vector<AppInfo> apps)
{
    if (!dockWindowlessProcessor)
        co_return;
    // A copy: the processor may be replaced while this pass runs.
    auto processor = dockWindowlessProcessor;
    co_await processor(std::move(apps));
}

QCoro::Task<void> AutoQuitEngine::runDockWindowlessScan()
{
    if (!isEnabled.get() || !currentSettings().enableDockWindowlessAutoQuit.get())
        co_return;
    co_await processDockWindowlessApps(dockCandidates());
}

} // namespace orvo
