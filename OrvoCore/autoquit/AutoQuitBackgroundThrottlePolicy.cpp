#include "autoquit/AutoQuitBackgroundThrottlePolicy.h"

#include <algorithm>

namespace orvo::AutoQuitBackgroundThrottlePolicy {

double interval(double baseInterval, bool isMenuBarVisible, bool dockWindowlessEnabled, bool hasCandidate,
                bool isScreenLocked, bool isOnBattery, double systemIdleDuration)
{
    if (isMenuBarVisible || dockWindowlessEnabled)
        return baseInterval;
    const double r = hasCandidate ? baseInterval : std::max(baseInterval, minimumHiddenInterval);
    if (isScreenLocked)
        return std::max(r, lockedInterval);
    if ((isOnBattery && systemIdleDuration >= idleBatteryThreshold) || systemIdleDuration >= idleThrottleThreshold)
        return std::max(r, minimumHiddenInterval);
    return r;
}

} // namespace orvo::AutoQuitBackgroundThrottlePolicy
