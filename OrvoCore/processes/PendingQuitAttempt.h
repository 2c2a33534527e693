#pragma once

#include <QUuid>

namespace orvo {

// The last failed quit attempt of a process that was not a requested force quit: a force quit
// asked for soon after reuses its identifier, so the failure and the force quit read as one.
struct PendingQuitAttempt {
    QUuid id;
    // Monotonic seconds (Scheduler::now) when the failure was recorded.
    double recordedAt = 0;

    bool operator==(const PendingQuitAttempt&) const = default;
};

} // namespace orvo
