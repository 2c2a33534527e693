#pragma once

#include <functional>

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
// The same, asking for the screen lock, the power source and the idle time only when the answer
// depends on them: each is a question to another process (the session, the X server).
double interval(double baseInterval, bool isMenuBarVisible, bool dockWindowlessEnabled, bool hasCandidate,
                const std::function<bool()>& isScreenLocked, const std::function<bool()>& isOnBattery,
                const std::function<double()>& systemIdleDuration);

} // namespace AutoQuitBackgroundThrottlePolicy

} // namespace orvo
