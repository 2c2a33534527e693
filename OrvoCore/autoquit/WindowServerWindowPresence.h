#pragma once

#include <sys/types.h>

#include <unordered_map>

namespace orvo {

// What the window list shows of one process (or of all processes of one application).
struct WindowServerWindowPresence {
    // At least one qualifying window, on screen or not.
    bool hasWindow = false;
    // At least one of them is not on screen: minimized, or on another space.
    bool hasOffscreenWindow = false;
    bool operator==(const WindowServerWindowPresence&) const = default;
};

using WindowServerPresenceTable = std::unordered_map<pid_t, WindowServerWindowPresence>;

} // namespace orvo
