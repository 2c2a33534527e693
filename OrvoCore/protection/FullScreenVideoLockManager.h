#pragma once

#include "platform/Observable.h"
#include "platform/RunningApplication.h"
#include "platform/Scheduler.h"
#include "platform/Signal.h"
#include "platform/Workspace.h"
#include "protection/FullScreenSpaces.h"
#include "protection/FullScreenVideoLockTarget.h"
#include "vocabulary/AppInfo.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace orvo {

class ProcessMonitor;
class ProtectionDecision;
class UserSettings;

// Keeps a full-screen video in front: when another application takes the focus and the video's
// space is no longer shown, it waits 180 ms, shows that space again and activates the video
// application. Works while both enableSmartGuards and enableFullScreenVideoLock are on. Main
// thread only; time runs on the scheduler.
class FullScreenVideoLockManager final : public ObservableObject {
public:
    static constexpr std::uint64_t reclaimDebounceNanoseconds = 180'000'000;
    static constexpr double reclaimCooldown = 0.8;

    // Without a workspace or scheduler, the shared ones of the moment.
    explicit FullScreenVideoLockManager(Workspace* workspace = nullptr, Scheduler* scheduler = nullptr);
    ~FullScreenVideoLockManager();
    FullScreenVideoLockManager(const FullScreenVideoLockManager&) = delete;
    FullScreenVideoLockManager& operator=(const FullScreenVideoLockManager&) = delete;

    // Made on first use; lives for the process.
    static FullScreenVideoLockManager& shared();

    // Written only by the lock.
    Published<std::optional<FullScreenVideoLockTarget>> currentTarget{*this, std::nullopt};

    // The three must outlive the lock or be replaced first.
    std::shared_ptr<UserSettings> settings;
    ProtectionDecision* smartGuardManager = nullptr;
    ProcessMonitor* processMonitor = nullptr;

    // Follows activations and space changes; a second call does nothing.
    void startMonitoring();

    QCoro::Task<void> handleApplicationActivation(RunningApplicationRef app);
    QCoro::Task<void> handleActiveSpaceChange();

    // The application's target when it plays video in a full-screen space and may be locked onto.
    QCoro::Task<std::optional<FullScreenVideoLockTarget>> eligibleTarget(RunningApplicationRef app);
    // The target as it stands now: its process, else the first application with its base bundle
    // identifier, if that still qualifies.
    QCoro::Task<std::optional<FullScreenVideoLockTarget>> revalidatedTarget(FullScreenVideoLockTarget target);
    bool isOnItsSpace(const FullScreenVideoLockTarget& target);
    // The process monitor's record of the application, else one made from it.
    AppInfo appInfo(const RunningApplicationRef& app) const;

    bool isReclaiming() const { return isReclaiming_; }
    bool hasPendingReclaim() const { return reclaimTask_ && !reclaimTask_.isCancelled(); }
    bool isMonitoring() const { return bool(activationObserver_); }

private:
    struct SwitchResult {
        bool success = false;
        const char* method = "";
        QString outcome;
    };

    void armTarget(FullScreenVideoLockTarget target, const char* reason);
    void clearTarget(const char* reason);
    void publish(const FullScreenVideoLockTarget& target) { currentTarget = target; }
    void scheduleReclaim(FullScreenVideoLockTarget target, const char* reason);
    QCoro::Task<void> performReclaim(FullScreenVideoLockTarget target, const char* reason, std::uint64_t generation);
    SwitchResult switchToSpaceSafe(std::uint64_t spaceID);
    void cancelReclaim();
    RunningApplicationRef frontmostApplication();
    std::optional<QString> ownBundleIdentifier();
    bool inCooldown() const { return scheduler().now() < suppressReclaimUntil_; }
    Scheduler& scheduler() const { return scheduler_ ? *scheduler_ : Scheduler::main(); }
    Workspace& workspace() const { return workspace_ ? *workspace_ : Workspace::shared(); }

    Workspace* workspace_;
    Scheduler* scheduler_;
    Subscription activationObserver_;
    Subscription activeSpaceObserver_;
    ScheduledWork reclaimTask_;
    // Moves on with every schedule and cancellation: a reclaim that finds another number was cancelled.
    std::uint64_t reclaimGeneration_ = 0;
    bool isReclaiming_ = false;
    double suppressReclaimUntil_ = -std::numeric_limits<double>::infinity();
    std::shared_ptr<FullScreenVideoLockManager*> self_ = std::make_shared<FullScreenVideoLockManager*>(this);
};

} // namespace orvo
