/*
 * Keeps one full-screen application that plays video as the target and brings its desktop back
 * when another application or desktop takes its place. Activations and desktop changes post tasks
 * that judge the application in front, check the target again, and then arm, refresh or clear it
 * or schedule a reclaim. The reclaim runs after a delay and repeats the check before it switches.
 * Reading the media state suspends these coroutines, so state may change under them: a weak
 * pointer tells whether the manager still exists, and a generation number whether a scheduled
 * reclaim is still the latest.
 */
#include "protection/FullScreenVideoLockManager.h"

#include "processes/ProcessMonitor.h"
#include "protection/ProtectionDecision.h"
#include "settings/UserSettings.h"

#include <QLoggingCategory>

namespace orvo {

namespace {

Q_LOGGING_CATEGORY(lockLog, "com.brumix.Orvo.FullScreenVideoLock", QtInfoMsg)

bool sameBase(const QString& a, const QString& b)
{
    return AppInfo::baseBundleIdentifier(a) == AppInfo::baseBundleIdentifier(b);
}

} // namespace

FullScreenVideoLockManager::FullScreenVideoLockManager(Workspace* workspace, Scheduler* scheduler)
    : workspace_(workspace), scheduler_(scheduler)
{
}

FullScreenVideoLockManager::~FullScreenVideoLockManager()
{
    reclaimTask_.cancel();
}

FullScreenVideoLockManager& FullScreenVideoLockManager::shared()
{
    // Never destroyed: its observers may outlive static destruction order.
    static auto* instance = new FullScreenVideoLockManager();
    return *instance;
}

void FullScreenVideoLockManager::startMonitoring()
{
    // One subscription is enough to show that monitoring has begun, so a second call changes
    // nothing.
    if (activationObserver_ || activeSpaceObserver_)
        return;
    // Locking this yields the manager's address, not ownership: it tells that the manager exists
    // at that moment and does not keep it alive across a co_await.
    std::weak_ptr<FullScreenVideoLockManager*> weak = self_;
    // Each event runs in a task of its own on the main thread; the task holds the lock weakly.
    activationObserver_ = workspace().didActivateApplication.subscribe([this, weak](const RunningApplicationRef& app) {
        if (!app)
            return;
        scheduler().post([weak, app] {
            if (auto self = weak.lock()) {
                // Not awaited: the task runs on by itself.
                auto task = (*self)->handleApplicationActivation(app);
            }
        });
    });
    activeSpaceObserver_ = workspace().activeSpaceDidChange.subscribe([this, weak] {
        scheduler().post([weak] {
            if (auto self = weak.lock()) {
                auto task = (*self)->handleActiveSpaceChange();
            }
        });
    });
}

std::optional<QString> FullScreenVideoLockManager::ownBundleIdentifier()
{
    const auto self = workspace().currentApplication();
    return self ? self->bundleIdentifier() : std::nullopt;
}

// An entry with the same pid wins over the whole list; only then does one with the same base
// identifier stand in, so a helper process can be judged as its listed application. Failing both,
// the information comes from the running application alone.
AppInfo FullScreenVideoLockManager::appInfo(const RunningApplicationRef& app) const
{
    if (processMonitor) {
        const auto& apps = processMonitor->runningApps.get();
        for (const AppInfo& info : apps)
            if (info.id == app->processIdentifier())
                return info;
        if (const auto& bundleId = app->bundleIdentifier())
            for (const AppInfo& info : apps)
                if (info.bundleIdentifier && sameBase(*info.bundleIdentifier, *bundleId))
                    return info;
    }
    return AppInfo(app);
}

// The cheap tests come first, since the media state has to be awaited. A target results only when
// the application plays video and also owns a full-screen space, and it carries the space found at
// this moment.
QCoro::Task<std::optional<FullScreenVideoLockTarget>> FullScreenVideoLockManager::eligibleTarget(RunningApplicationRef app)
{
    if (!settings || !smartGuardManager || !app)
        co_return std::nullopt;
    // A player without a desktop entry (a script's, a game's) is locked onto like any other.
    const std::optional<QString> bundleId = app->applicationKey();
    // An unknown own identifier equals no key, so nothing is excluded then.
    if (*bundleId == ownBundleIdentifier())
        co_return std::nullopt;
    if (!settings->enableSmartGuards.get() || !settings->enableFullScreenVideoLock.get())
        co_return std::nullopt;
    std::weak_ptr<FullScreenVideoLockManager*> weak = self_;
    ProtectionDecision* decision = smartGuardManager;
    const auto state = co_await decision->mediaState(appInfo(app));
    // The lock is tested first because the lines below use members again.
    if (!weak.lock() || state.kind != ProtectionDecision::MediaState::Kind::playingVideo)
        co_return std::nullopt;
    const auto space = FullScreenSpaces(workspace()).fullScreenSpace(app->processIdentifier(), bundleId);
    if (!space)
        co_return std::nullopt;
    co_return FullScreenVideoLockTarget{app->processIdentifier(), *bundleId, space->spaceID, space->displayUUID,
                                        app->localizedName().value_or(space->ownerName)};
}

// Runs the full eligibility test again, so the result may carry a new desktop or pid. While the
// old process runs, its answer is final. Once it has ended, the first running application with the
// same base identifier is tried, and no other after it.
QCoro::Task<std::optional<FullScreenVideoLockTarget>> FullScreenVideoLockManager::revalidatedTarget(FullScreenVideoLockTarget target)
{
    if (auto app = workspace().runningApplication(target.pid); app && !app->isTerminated())
        co_return co_await eligibleTarget(app);
    for (const auto& app : workspace().runningApplications())
        if (app->bundleIdentifier() && sameBase(*app->bundleIdentifier(), target.bundleIdentifier))
            co_return co_await eligibleTarget(app);
    co_return std::nullopt;
}

bool FullScreenVideoLockManager::isOnItsSpace(const FullScreenVideoLockTarget& target)
{
    // Only the space number decides the answer; the other fields just fill the structure.
    return FullScreenSpaces(workspace()).isShowing(FullScreenSpaceInfo{target.spaceID, target.displayUUID, target.pid, target.appName, target.bundleIdentifier});
}

RunningApplicationRef FullScreenVideoLockManager::frontmostApplication()
{
    for (const auto& app : workspace().runningApplications())
        if (app->isActive())
            return app;
    return nullptr;
}

QCoro::Task<void> FullScreenVideoLockManager::handleApplicationActivation(RunningApplicationRef app)
{
    if (isReclaiming_ || !app)
        co_return;
    std::weak_ptr<FullScreenVideoLockManager*> weak = self_;
    // Both the activated application and the armed target are judged before anything is decided.
    const auto eligible = co_await eligibleTarget(app);
    if (!weak.lock())
        co_return;
    std::optional<FullScreenVideoLockTarget> revalidated;
    if (const auto armed = currentTarget.get()) {
        revalidated = co_await revalidatedTarget(*armed);
        if (!weak.lock())
            co_return;
    }
    const bool onItsSpace = revalidated && isOnItsSpace(*revalidated);
    const auto bundleId = app->bundleIdentifier();
    // During the cooldown, or when this application itself comes forward, the target is at most
    // refreshed. It is not cleared even if it failed its check, and no reclaim is scheduled.
    if (inCooldown() || (bundleId && bundleId == ownBundleIdentifier())) {
        if (revalidated)
            publish(*revalidated);
        co_return;
    }
    if (eligible) {
        armTarget(*eligible, "eligible_app_activated");
        co_return;
    }
    // Read again: others may have armed or cleared while this one waited.
    if (!currentTarget.get()) {
        if (revalidated)
            publish(*revalidated);
        co_return;
    }
    if (!revalidated) {
        clearTarget("stale_target_after_activation");
        co_return;
    }
    // Published before the tests below so that a changed pid or desktop is kept even when no
    // reclaim follows.
    publish(*revalidated);
    // With the target on desktop 3, another application activated there leaves desktop 3 showing
    // and nothing is done; if desktop 1 shows instead, a reclaim is scheduled.
    if (app->processIdentifier() == revalidated->pid || bundleId == revalidated->bundleIdentifier || onItsSpace)
        co_return;
    scheduleReclaim(*revalidated, "fullscreen_stolen_after_activation");
}

QCoro::Task<void> FullScreenVideoLockManager::handleActiveSpaceChange()
{
    // A reclaim changes the desktop itself; the cooldown keeps changes that soon after it from
    // being judged.
    if (inCooldown() || isReclaiming_)
        co_return;
    std::weak_ptr<FullScreenVideoLockManager*> weak = self_;
    // An eligible application in front takes over as the target, so moving to another full-screen
    // video moves the lock instead of being undone.
    if (const auto front = frontmostApplication()) {
        const auto eligible = co_await eligibleTarget(front);
        if (!weak.lock())
            co_return;
        if (eligible) {
            armTarget(*eligible, "eligible_frontmost_after_space_change");
            co_return;
        }
    }
    const auto armed = currentTarget.get();
    if (!armed)
        co_return;
    const auto revalidated = co_await revalidatedTarget(*armed);
    if (!weak.lock())
        co_return;
    if (!revalidated) {
        clearTarget("target_no_longer_eligible_after_space_change");
        co_return;
    }
    publish(*revalidated);
    if (isOnItsSpace(*revalidated))
        co_return;
    // Asked again because the front application may have changed during the waits.
    if (const auto front = frontmostApplication(); front && front->processIdentifier() == revalidated->pid)
        co_return;
    scheduleReclaim(*revalidated, "fullscreen_space_not_current");
}

// Cancelling stops a timer that has not fired; the new generation stops a performReclaim already
// waiting. One started with generation 4 finds 5 on resuming and leaves.
void FullScreenVideoLockManager::cancelReclaim()
{
    reclaimTask_.cancel();
    reclaimTask_ = {};
    ++reclaimGeneration_;
}

void FullScreenVideoLockManager::armTarget(FullScreenVideoLockTarget target, const char* reason)
{
    cancelReclaim();
    publish(target);
    qCInfo(lockLog(), "armed target %s pid=%d space=%llu reason=%s", qUtf8Printable(target.appName), int(target.pid),
           static_cast<unsigned long long>(target.spaceID), reason);
}

void FullScreenVideoLockManager::clearTarget(const char* reason)
{
    // Done even without a target, so no pending reclaim outlives this call.
    cancelReclaim();
    if (!currentTarget.get())
        return;
    qCInfo(lockLog(), "cleared target reason=%s", reason);
    currentTarget = std::nullopt;
}

// Each call replaces the pending reclaim and starts the delay anew, so a burst of events ends in
// one reclaim. The reason is kept as a bare pointer and must outlive the delay, as the callers'
// string literals do.
void FullScreenVideoLockManager::scheduleReclaim(FullScreenVideoLockTarget target, const char* reason)
{
    cancelReclaim();
    // Read after cancelReclaim has raised it; read earlier, it would never match.
    const std::uint64_t generation = reclaimGeneration_;
    std::weak_ptr<FullScreenVideoLockManager*> weak = self_;
    // Nanoseconds to seconds: 250,000,000 would give 0.25.
    reclaimTask_ = scheduler().after(double(reclaimDebounceNanoseconds) / 1e9, [weak, target, reason, generation] {
        auto self = weak.lock();
        if (!self || (*self)->reclaimGeneration_ != generation)
            return;
        auto task = (*self)->performReclaim(target, reason, generation);
    });
}

// Success means that the desktop was already current or that the request was accepted, not that
// the switch has finished. An unknown current desktop matches no number, so the request is made.
FullScreenVideoLockManager::SwitchResult FullScreenVideoLockManager::switchToSpaceSafe(std::uint64_t spaceID)
{
    // One way to switch here: asking the window manager for the desktop (the direct method).
    if (workspace().currentSpace() == spaceID)
        return {true, "cgs", QStringLiteral("already_on_target")};
    if (workspace().switchToSpace(spaceID))
        return {true, "cgs", QStringLiteral("switch_requested")};
    return {false, "cgs", QStringLiteral("switch_request_failed")};
}

QCoro::Task<void> FullScreenVideoLockManager::performReclaim(FullScreenVideoLockTarget target, const char* reason,
                                                             std::uint64_t generation)
{
    if (isReclaiming_ || inCooldown())
        co_return;
    std::weak_ptr<FullScreenVideoLockManager*> weak = self_;
    const auto revalidated = co_await revalidatedTarget(target);
    // Armed, cleared or scheduled again meanwhile: that newer decision stands.
    if (!weak.lock() || reclaimGeneration_ != generation)
        co_return;
    if (!revalidated) {
        clearTarget("reclaim_target_no_longer_valid");
        co_return;
    }
    publish(*revalidated);
    const auto front = frontmostApplication();
    // The target came back by itself during the delay or the check, so no switch and no cooldown
    // are needed.
    if (isOnItsSpace(*revalidated) || (front && front->processIdentifier() == revalidated->pid)) {
        reclaimTask_ = {};
        co_return;
    }
    // Nothing is awaited until the flag is cleared below, so it covers just the switch and the
    // activation.
    isReclaiming_ = true;
    reclaimTask_ = {};
    qCInfo(lockLog(), "reclaiming %s pid=%d space=%llu reason=%s", qUtf8Printable(revalidated->appName),
           int(revalidated->pid), static_cast<unsigned long long>(revalidated->spaceID), reason);
    const SwitchResult result = switchToSpaceSafe(revalidated->spaceID);
    if (result.success) {
        // The desktop is requested first, then the application is brought forward on it.
        if (auto app = workspace().runningApplication(revalidated->pid))
            app->activate();
    } else {
        qCCritical(lockLog(), "reclaim switch failed pid=%d space=%llu method=%s reason=%s", int(revalidated->pid),
                   static_cast<unsigned long long>(revalidated->spaceID), result.method, qUtf8Printable(result.outcome));
    }
    // Set after a failed switch too, so that failure is not followed at once by another attempt.
    suppressReclaimUntil_ = scheduler().now() + reclaimCooldown;
    isReclaiming_ = false;
}

} // namespace orvo
