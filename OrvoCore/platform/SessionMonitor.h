#pragma once

#include "platform/Signal.h"

#include <optional>

namespace orvo {

// The login session as the desktop reports it: screen lock, whether the session is the one in
// front, and sleep. Read and signalled on the main thread.
class SessionMonitor {
public:
    virtual ~SessionMonitor() = default;
    // Nothing while unknown (callers then assume unlocked).
    virtual std::optional<bool> isScreenLocked() const = 0;
    // Whether our session is the active one on its seat; nothing while unknown.
    virtual std::optional<bool> isSessionActive() const = 0;

    // Changes between known states, with the new state; not the first reading.
    Signal<bool> screenLockChanged;
    Signal<bool> sessionActiveChanged;
    // The system is about to sleep, and has woken up.
    Signal<> willSleep;
    Signal<> didWake;
};

} // namespace orvo
