/*
 * Decides whether memory pressure is on and how far it shortens a timeout, from the arguments
 * alone.
 */
#include "processes/MemoryPressurePolicy.h"

#include <algorithm>

namespace orvo::MemoryPressurePolicy {

bool isActive(bool previouslyActive, const MemoryPressureSnapshot& snapshot, const MemoryPressureThresholds& thresholds)
{
    const bool swapHigh = snapshot.swapUsedBytes >= thresholds.swapEnterBytes;
    if (!previouslyActive)
        return snapshot.ramUsedPercent >= thresholds.ramEnterPercent || swapHigh;
    // An entry level of 85 keeps the state on down to 75.
    double exitLevel = thresholds.ramEnterPercent - 10.0;
    if (exitLevel < 0)
        exitLevel = 0;
    return snapshot.ramUsedPercent >= exitLevel || swapHigh;
}

double acceleratedTimeout(double base, double multiplier, double minimum)
{
    // The cap is applied last, so a base below the minimum stays unchanged: base 5 with minimum 10
    // gives 5.
    return std::min(std::max(minimum, base * multiplier), base);
}

} // namespace orvo::MemoryPressurePolicy
