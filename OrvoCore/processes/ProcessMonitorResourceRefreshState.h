#pragma once

namespace orvo {

// At most one resource sample runs, and at most one more waits for it.
struct ProcessMonitorResourceRefreshState {
    bool isRunning = false;
    bool hasQueuedRefresh = false;

    bool operator==(const ProcessMonitorResourceRefreshState&) const = default;
};

} // namespace orvo
