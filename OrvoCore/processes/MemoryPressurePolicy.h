#pragma once

#include "processes/MemoryPressureSnapshot.h"
#include "processes/MemoryPressureThresholds.h"

namespace orvo {

// Pure rules that turn a measurement into the pressure state and shorten idle timeouts under it.
namespace MemoryPressurePolicy {

// Switches on at the entry levels; RAM switches off only 10 points below its entry level (never
// below 0), swap has no hysteresis. A RAM figure that is not a number never counts.
bool isActive(bool previouslyActive, const MemoryPressureSnapshot& snapshot, const MemoryPressureThresholds& thresholds);

// base × multiplier, but at least minimum and never more than base (seconds).
double acceleratedTimeout(double base, double multiplier, double minimum);

} // namespace MemoryPressurePolicy

} // namespace orvo
