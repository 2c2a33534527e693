#pragma once

#include <optional>

namespace orvo {

// What a scan request asks for. A full pass outranks a dock-windowless pass.
enum class AutoQuitScanKind { dockWindowless = 0, full = 1 };

// At most one scan runs and at most one waits.
struct AutoQuitRefreshState {
    std::optional<AutoQuitScanKind> runningKind;
    std::optional<AutoQuitScanKind> queuedKind;

    bool operator==(const AutoQuitRefreshState&) const = default;
};

// When the last timer-driven full pass was requested, in monotonic seconds.
struct AutoQuitScanCadence {
    std::optional<double> lastFullScanUptime;

    bool operator==(const AutoQuitScanCadence&) const = default;
};

// The interval the scan timer was last armed with.
struct AutoQuitTimerCadenceState {
    std::optional<double> interval;

    bool operator==(const AutoQuitTimerCadenceState&) const = default;
};

} // namespace orvo
