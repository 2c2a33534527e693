#pragma once

#include "platform/SessionMonitor.h"

#include <utility>

namespace orvo::test {

// State set by the test; the setters signal the way the real monitor does (changes between known
// states only), and sleep() / wake() signal the sleep events.
class FakeSessionMonitor final : public SessionMonitor {
public:
    std::optional<bool> isScreenLocked() const override { return locked_; }
    std::optional<bool> isSessionActive() const override { return active_; }

    void setScreenLocked(std::optional<bool> value)
    {
        const auto previous = std::exchange(locked_, value);
        if (previous && value && *previous != *value)
            screenLockChanged.emit(*value);
    }
    void setSessionActive(std::optional<bool> value)
    {
        const auto previous = std::exchange(active_, value);
        if (previous && value && *previous != *value)
            sessionActiveChanged.emit(*value);
    }
    void sleep() { willSleep.emit(); }
    void wake() { didWake.emit(); }

private:
    std::optional<bool> locked_ = false;
    std::optional<bool> active_ = true;
};

} // namespace orvo::test
