/*
 * Works out how long an application may sit idle before it is due to quit, and keeps the idle
 * clocks that this is measured against. A base threshold comes from scene, rule and settings, and
 * memory pressure may then replace it with an accelerated one. The scan pass refreshes the
 * pressure state before it judges applications, and later threshold queries read that stored
 * state. Clock starts are seconds of the main scheduler, so they compare only with its now().
 */
#include "autoquit/AutoQuitEngine.h"

#include "processes/MemoryPressurePolicy.h"
#include "processes/MemoryPressureSampling.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"
#include "platform/Ranges.h"

#include <algorithm>

namespace orvo {

// The first match wins: scene threshold, instant timeout, the rule's custom timeout, then the
// general timeout. With a scene threshold of 120 and a custom timeout of 600, the result is 120,
// even for an instant application.
double AutoQuitEngine::baseThreshold(const std::optional<QString>& bundleId) const
{
    const UserSettings& s = currentSettings();
    if (const auto scene = effectiveScene(); scene && scene->autoQuitThreshold)
        return *scene->autoQuitThreshold;
    if (!bundleId)
        return s.quitTimeout.get();

    const auto rule = s.config(*bundleId);
    // A rule's own instant flag holds even while the global instant-task setting is off; that
    // setting gates only the shared list.
    const bool instantRule = rule && rule->isInstant;
    // The instant-task list is matched under the exact key here, not its base.
    const bool instant = s.enableInstantTask.get() ? instantRule || contains(s.instantTaskApps.get(), *bundleId) : instantRule;
    if (instant)
        return rule && rule->instantTimeout ? *rule->instantTimeout : s.instantTaskThreshold.get();
    if (rule && rule->customTimeout)
        return *rule->customTimeout;
    return s.quitTimeout.get();
}

double AutoQuitEngine::effectiveThreshold(const std::optional<QString>& bundleId) const
{
    const double base = baseThreshold(bundleId);
    const UserSettings& s = currentSettings();
    // The setting is checked again because the stored flag changes only in a pass; switching the
    // boost off thus restores the base threshold at once.
    if (!memoryPressureBoostActive_ || !s.enableMemoryPressureBoost.get())
        return base;
    return MemoryPressurePolicy::acceleratedTimeout(base, s.pressureIdleMultiplier.get(), pressureMinimumThreshold);
}

bool AutoQuitEngine::isDue(double clockStart, double effective) const
{
    // A threshold of zero or less is due as soon as the clock runs; a clock moved into the future
    // after a failed quit still waits for its start.
    return Scheduler::main().now() - clockStart >= std::max(effective, 0.0);
}

void AutoQuitEngine::updateMemoryPressureBoost()
{
    const UserSettings& s = currentSettings();
    if (!s.enableMemoryPressureBoost.get()) {
        memoryPressureBoostActive_ = false;
        // Forgetting earlier samples keeps a stale state from being held if the boost is enabled
        // again and the first sample is missing.
        hasSeenMemoryPressureSnapshot_ = false;
        return;
    }
    const auto snapshot = memoryPressureSampling_ ? memoryPressureSampling_->snapshot() : std::nullopt;
    if (!snapshot) {
        // A missing sample never switches the boost on; once samples came, the last state holds.
        if (!hasSeenMemoryPressureSnapshot_)
            memoryPressureBoostActive_ = false;
        return;
    }
    hasSeenMemoryPressureSnapshot_ = true;
    // The previous state goes in as well, so the policy can judge switching on and staying on
    // differently.
    memoryPressureBoostActive_ = MemoryPressurePolicy::isActive(
        memoryPressureBoostActive_, *snapshot, MemoryPressureThresholds{s.ramPressurePercent.get(), s.swapPressureBytes.get()});
}

std::optional<double> AutoQuitEngine::idleProgress(const QString& bundleId) const
{
    const UserSettings& s = currentSettings();
    if (!s.enableAutoQuit.get() || !isEnabled.get())
        return std::nullopt;
    const auto scene = effectiveScene();
    const DefaultAppPolicy policy = effectivePolicy(scene);
    const std::vector<QString> keepRunning = scene ? scene->whitelistAdditions : std::vector<QString>{};
    const std::vector<QString> quitList = scene ? scene->blacklistAdditions : std::vector<QString>{};

    if (contains(keepRunning, bundleId))
        return std::nullopt;
    // An entry on the scene's quit list skips the whitelist and the default policy, the same
    // precedence the scan's filter uses.
    if (!contains(quitList, bundleId)) {
        if (contains(s.whitelist.get(), bundleId))
            return std::nullopt;
        const bool listed = contains(s.blacklist.get(), bundleId);
        const bool instant = s.enableInstantTask.get() && contains(s.instantTaskApps.get(), bundleId);
        if (!listed && !instant && policy == DefaultAppPolicy::keepRunning)
            return std::nullopt;
    }
    const auto clock = idleTimes->find(bundleId);
    if (clock == idleTimes->end())
        return std::nullopt;
    const double effective = effectiveThreshold(bundleId);
    // Handled before the division, which a zero threshold would break.
    if (effective <= 0)
        return 1.0;
    // With a threshold of 60, 45 idle seconds give 0.75 and 90 are capped at 1.0.
    return std::min(1.0, (Scheduler::main().now() - clock->second) / effective);
}

void AutoQuitEngine::notifyAppInteraction(const QString& bundleId)
{
    const QString base = AppInfo::baseBundleIdentifier(bundleId);
    auto clocks = idleTimes.get();
    // Using one variant resets the clocks of all variants with the same base identifier. The copy
    // is written back only if something was erased, so idleTimes is not republished unchanged.
    if (std::erase_if(clocks, [&](const auto& entry) { return AppInfo::baseBundleIdentifier(entry.first) == base; }) > 0)
        idleTimes = std::move(clocks);
    blockedActivityHistoryGate_.releaseKeys(bundleId);
}

void AutoQuitEngine::setIdleTime(const QString& bundleId, double monotonicStart)
{
    idleTimes.modify([&](auto& clocks) { clocks[bundleId] = monotonicStart; });
    // The clock may now run out before the pass the timer waits for.
    armNextPass();
}

} // namespace orvo
