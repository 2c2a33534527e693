#pragma once

#include <sys/types.h>

#include <vector>

namespace orvo {

// The session-bus services that belong to the desktop itself: the status-notifier watcher (the
// tray of StatusNotifierItems), the notification server and the session manager. Their owners are
// followed as the names change hands; the pids come from the bus daemon. Main thread only.
class DesktopBusServices {
public:
    static const char* const serviceNames[];

    // The processes owning those names now; empty without a session bus. The first call starts
    // following them, so it answers what was already known (nothing on the first call).
    static std::vector<pid_t> ownerProcesses();
};

} // namespace orvo
