#pragma once

namespace orvo {

// How far the scan timer backs off while nobody looks at our interface.
namespace AutoQuitBackgroundThrottlePolicy {

inline constexpr double minimumHiddenInterval = 30.0;
inline constexpr double lockedInterval = 60.0;
inline constexpr double idleBatteryThreshold = 300.0;
inline constexpr double idleThrottleThreshold = 900.0;

// The timer interval in seconds. An open interface or dock-windowless mode keeps the base; then a
// locked screen gives at least 60 s, long input idleness (shorter on battery) or a pass without
// candidates at least 30 s.
double interval(double baseInterval, bool isMenuBarVisible, bool dockWindowlessEnabled, bool hasCandidate,
                bool isScreenLocked, bool isOnBattery, double systemIdleDuration);

} // namespace AutoQuitBackgroundThrottlePolicy

} // namespace orvo
