/*
 * Widens the scan timer's base interval step by step and never returns less than the base. The
 * overload taking plain values wraps them in callbacks, so both share one set of rules.
 */
#include "autoquit/AutoQuitBackgroundThrottlePolicy.h"

#include <algorithm>

namespace orvo::AutoQuitBackgroundThrottlePolicy {

double interval(double baseInterval, bool isMenuBarVisible, bool dockWindowlessEnabled, bool hasCandidate,
                bool isScreenLocked, bool isOnBattery, double systemIdleDuration)
{
    return interval(baseInterval, isMenuBarVisible, dockWindowlessEnabled, hasCandidate, [&] { return isScreenLocked; },
                    [&] { return isOnBattery; }, [&] { return systemIdleDuration; });
}

double interval(double baseInterval, bool isMenuBarVisible, bool dockWindowlessEnabled, bool hasCandidate,
                const std::function<bool()>& isScreenLocked, const std::function<bool()>& isOnBattery,
                const std::function<double()>& systemIdleDuration)
{
    if (isMenuBarVisible || dockWindowlessEnabled)
        return baseInterval;
    const double r = hasCandidate ? baseInterval : std::max(baseInterval, minimumHiddenInterval);
    // Asked before the early return below, since a lock can still raise an interval of 30 to 60.
    if (isScreenLocked())
        return std::max(r, lockedInterval);
    // Idleness only ever widens to the hidden minimum: past it, there is nothing to ask.
    if (r >= minimumHiddenInterval)
        return r;
    const double idle = systemIdleDuration();
    // With a base of 5 and a candidate, 400 seconds idle gives 30 on battery but 5 otherwise; from
    // 900 the power source isn't asked.
    if (idle >= idleThrottleThreshold || (idle >= idleBatteryThreshold && isOnBattery()))
        return std::max(r, minimumHiddenInterval);
    return r;
}

} // namespace orvo::AutoQuitBackgroundThrottlePolicy
