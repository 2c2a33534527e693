#include "autoquit/AutoQuitEngine.h"

#include "platform/PerformanceDiagnostics.h"
#include "platform/AsyncTimeout.h"
#include "platform/Logging.h"
#include "platform/Workspace.h"
#include "processes/ProcessMonitor.h"
#include "processes/QuitAttempt.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"
#include "platform/Ranges.h"

#include <algorithm>

namespace orvo {

namespace {

// Publishes only a changed value, so subscribers hear of real changes alone.
template <typename T>
void publishIfChanged(Published<T>& field, T value)
{
    if (field.get() != value)
        field = std::move(value);
}

} // namespace

std::optional<SceneConfig> AutoQuitEngine::effectiveScene() const
{
    if (!sceneManager_ || !currentSettings().enableFocusIntegration.get())
        return std::nullopt;
    return sceneManager_->activeScene();
}

DefaultAppPolicy AutoQuitEngine::effectivePolicy(const std::optional<SceneConfig>& scene) const
{
    if (scene && scene->strategyOverride)
        return *scene->strategyOverride;
    return currentSettings().defaultAppPolicy.get();
}

void AutoQuitEngine::clearPublishedState()
{
    if (!idleTimes->empty())
        idleTimes = {};
    if (!protectedBundleIds->empty()) {
        protectedBundleIds = {};
        protectionReasons = {};
    }
    if (!aiLeaseStatusByBundleId->empty())
        aiLeaseStatusByBundleId = {};
    blockedActivityHistoryGate_.activeKeys.clear();
}

QCoro::Task<void> AutoQuitEngine::checkAndQuit()
{
    const std::weak_ptr<AutoQuitEngine*> alive = self_;
    const std::optional<double> startedAt = PerformanceDiagnostics::shared().isEnabled()
        ? std::optional<double>(Scheduler::main().now())
        : std::nullopt;
    auto recordDuration = [startedAt] {
        if (startedAt)
            PerformanceDiagnostics::shared().record(QStringLiteral("autoQuit.checkAndQuit"), Scheduler::main().now() - *startedAt);
    };
    const std::uint64_t generation = scanGeneration_;

    const bool autoQuit = currentSettings().enableAutoQuit.get();
    const bool dockWindowless = currentSettings().enableDockWindowlessAutoQuit.get();
    auto clearBoost = [this] {
        memoryPressureBoostActive_ = false;
        hasSeenMemoryPressureSnapshot_ = false;
    };

    pacedCandidates_.clear();
    protectionEnds_.clear();
    guardedCandidates_.clear();
    if (!autoQuit && !dockWindowless) {
        fullScanSuspended_ = true;
        clearBoost();
        clearPublishedState();
        clearDockWindowlessFields();
        recordDuration();
        co_return;
    }
    if (!isEnabled.get()) {
        clearBoost();
        recordDuration();
        co_return;
    }
    if (!autoQuit) {
        fullScanSuspended_ = true;
        clearBoost();
        clearPublishedState();
        co_await processDockWindowlessApps(dockCandidates());
        recordDuration();
        co_return;
    }

    updateMemoryPressureBoost();
    if (dockWindowless) {
        co_await processDockWindowlessApps(dockCandidates());
        if (alive.expired())
            co_return;
    } else {
        clearDockWindowlessFields();
    }

    // Context of the pass.
    const RunningApplicationRef frontmost = Workspace::shared().frontmostApplication();
    const std::optional<SceneConfig> scene = effectiveScene();
    AutoQuitPassInputs inputs;
    inputs.defaultPolicy = effectivePolicy(scene);
    const std::vector<QString> sceneKeepRunning = scene ? scene->whitelistAdditions : std::vector<QString>{};
    inputs.sceneQuitList = scene ? scene->blacklistAdditions : std::vector<QString>{};

    // Quit pre-filter: the scene's keep-running list beats everything, the scene's quit list beats
    // the whitelist, the whitelist beats the blacklist, instant-task mode and the default policy.
    const UserSettings& s = currentSettings();
    const std::vector<AppInfo> running = processMonitor_.runningApps.get();
    std::vector<const AppInfo*> quitCandidates;
    for (const AppInfo& app : running) {
        if (!app.bundleIdentifier || QuitAttempt::isSampleRow(app))
            continue;
        const QString& id = *app.bundleIdentifier;
        const QString base = AppInfo::baseBundleIdentifier(id);
        if (contains(sceneKeepRunning, id) || contains(sceneKeepRunning, base))
            continue;
        const bool onSceneQuitList = contains(inputs.sceneQuitList, id) || contains(inputs.sceneQuitList, base);
        if (!onSceneQuitList) {
            if (s.isWhitelisted(id))
                continue;
            const bool chosen = s.isBlacklisted(id) || (s.enableInstantTask.get() && s.isInstantTask(id));
            if (!chosen && inputs.defaultPolicy == DefaultAppPolicy::keepRunning)
                continue;
        }
        if (app.isInFront(frontmost.get()) || app.isPinned || processMonitor_.isRetryPausedAfterFailures(app, false))
            continue;
        quitCandidates.push_back(&app);
    }

    if (!quitCandidates.empty()) {
        fullScanSuspended_ = false;
        PerformanceDiagnostics::shared().record(QStringLiteral("autoQuit.fullScanCandidate"), 0);
    } else {
        fullScanSuspended_ = !isMenuBarVisible_;
        PerformanceDiagnostics::shared().record(QStringLiteral("autoQuit.fullScanSuspended"), 0);
        // Nothing to do and nobody looking: sleep until an event wakes the engine. The cadence
        // state stays, so the wake re-arms with the same interval.
        if (!isMenuBarVisible_ && !dockWindowless)
            cancelTimer();
    }

    // Pool: the quit candidates, and with the interface open every listed application, so that
    // every row can show its badge. A later entry under the same identifier replaces an earlier one,
    // except that an instance which did not pass the filter (a pinned one) never stands in for a
    // quit candidate: it would be decided, and quit, in the candidate's place.
    std::map<QString, const AppInfo*> pool;
    for (const AppInfo* app : quitCandidates) {
        inputs.quitCandidateIds.insert(*app->bundleIdentifier);
        pool.insert_or_assign(*app->bundleIdentifier, app);
    }
    if (isMenuBarVisible_)
        for (const AppInfo& app : running)
            if (app.bundleIdentifier && !inputs.quitCandidateIds.count(*app.bundleIdentifier))
                pool.insert_or_assign(*app.bundleIdentifier, &app);

    std::set<QString> poolIds;
    inputs.candidates.reserve(pool.size());
    for (const auto& [id, app] : pool) {
        poolIds.insert(poolIds.end(), id);
        inputs.candidates.push_back(*app);
        // A variant with a rule of its own is judged by that rule alone.
        const auto rule = s.config(id);
        if (rule && rule->hasAnyGuard())
            inputs.protectionCheckIds.insert(id);
    }

    if (aiAppLeaseManager_) {
        // Lease states of the whole pool in one call; a lease service that does not answer in time
        // counts as no leases (the quit path asks it again before quitting).
        inputs.leaseSnapshots = co_await withTimeout(aiAppLeaseManager_->snapshots(std::move(poolIds)), leaseSnapshotTimeout,
                                                     std::map<QString, AIAppLeaseManager::LeaseSnapshot>{});
        if (alive.expired())
            co_return;
        PerformanceDiagnostics::shared().record(QStringLiteral("autoQuit.leaseBatchSnapshot"), 0);
    }

    AutoQuitPassOutputs outputs;
    co_await evaluateCandidates(inputs, outputs);
    if (alive.expired())
        co_return;
    pacedCandidates_ = inputs.quitCandidateIds;
    for (const QString& id : inputs.quitCandidateIds)
        if (inputs.protectionCheckIds.count(id))
            guardedCandidates_.insert(id);
    // A lease runs out at a time it names and a traffic hold after its last traffic, with nothing to
    // tell of either: the pass after the earlier comes then (for traffic, sooner, to follow it).
    const double monotonicNow = Scheduler::main().now();
    const Date wallNow = Scheduler::main().wallNow();
    std::map<QString, double> protectionEnds = std::move(outputs.judgeAgainAt);
    for (const auto& [id, lease] : inputs.leaseSnapshots)
        if (inputs.quitCandidateIds.count(id) && lease.status != LeaseStatus::expired) {
            const double ends = monotonicNow + std::max(0.0, lease.graceExpiresAt.secondsSince(wallNow));
            const auto [it, added] = protectionEnds.emplace(id, ends);
            if (!added)
                it->second = std::min(it->second, ends);
        }
    protectionEnds_ = std::move(protectionEnds);

    publishIfChanged(protectedBundleIds, std::move(outputs.protectedIds));
    publishIfChanged(protectionReasons, std::move(outputs.reasonsByBundleId));
    publishIfChanged(aiLeaseStatusByBundleId, std::move(outputs.leaseStatusByBundleId));
    // A block that did not recur in this pass is forgotten, so it is recorded again when it returns.
    blockedActivityHistoryGate_.replaceActiveKeys(std::move(outputs.blockedKeys));

    qCDebug(log::autoQuit(), "auto-quit pass: %zu listed, %zu candidates, %zu to quit", running.size(), quitCandidates.size(),
            outputs.targets.size());
    if (!outputs.targets.empty()) {
        if (generation != scanGeneration_) {
            dropTargets(outputs.targets);
        } else {
            postToSelf([generation, targets = std::move(outputs.targets)](AutoQuitEngine& engine) mutable {
                if (generation != engine.scanGeneration_) {
                    engine.dropTargets(targets);
                    return;
                }
                auto quits = engine.quitTargets(std::move(targets));
            });
        }
    }
    recordDuration();
}

void AutoQuitEngine::dropTargets(const std::vector<AutoQuitTarget>& targets)
{
    // Paused since the decision: it is dropped, not carried out.
    auto quitting = autoQuittingBundleIds.get();
    for (const auto& target : targets)
        quitting.erase(target.bundleId);
    publishIfChanged(autoQuittingBundleIds, std::move(quitting));
}

QCoro::Task<void> AutoQuitEngine::quitAllNow()
{
    const UserSettings& s = currentSettings();
    std::vector<QString> excluding = s.whitelist.get();
    auto exclude = [&](const QString& id) {
        if (!contains(excluding, id))
            excluding.push_back(id);
    };
    if (sceneManager_)
        if (const auto scene = sceneManager_->activeScene())
            for (const QString& id : scene->whitelistAdditions)
                exclude(id);
    // The list compares identifiers exactly; the whitelist rule also protects variants of a listed
    // identifier and the store's own applications.
    for (const AppInfo& app : processMonitor_.runningApps.get())
        if (app.bundleIdentifier && s.isWhitelisted(*app.bundleIdentifier))
            exclude(*app.bundleIdentifier);
    if (const auto self = Workspace::shared().currentApplication(); self && self->bundleIdentifier())
        exclude(*self->bundleIdentifier());
    co_await processMonitor_.quitAll(std::move(excluding));
}

} // namespace orvo
