#pragma once

#include "platform/WorkspaceWindow.h"

#include <QRect>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

// One monitor (a RandR output as the display server reports it).
struct ServerDisplay {
    QString id;   // the output's name, e.g. "HDMI-1"
    QString name; // for the interface
    QRect geometry;
    bool operator==(const ServerDisplay&) const = default;
};

// The window manager's windows, desktops and window actions. Every call answers as the server is
// now (a window list may reuse what it read before of a window the server says has not changed). Without a window manager that follows EWMH, the lists are empty, the
// current space is 0 and every action reports failure. Main thread only.
class WindowServer {
public:
    virtual ~WindowServer() = default;

    // A window manager names itself (_NET_SUPPORTING_WM_CHECK) and lists its clients.
    virtual bool hasWindowManager() = 0;
    // Managed windows, bottom to top (_NET_CLIENT_LIST_STACKING), as they are now. Windows that
    // vanish while they are read are left out.
    virtual std::vector<WorkspaceWindow> windows() = 0;
    // _NET_ACTIVE_WINDOW; 0 when none.
    virtual std::uint32_t activeWindow() = 0;
    // _NET_NUMBER_OF_DESKTOPS; 0 when not known.
    virtual std::uint64_t spaceCount() = 0;
    // _NET_CURRENT_DESKTOP + 1; 0 when not known.
    virtual std::uint64_t currentSpace() = 0;
    virtual std::vector<ServerDisplay> displays() = 0;
    // The owning process of a window, read now (0: not known, or the window is gone).
    virtual pid_t ownerOf(std::uint32_t window) = 0;

    // Brings the window to the front (and its desktop with it), as a taskbar does.
    virtual bool activateWindow(std::uint32_t window) = 0;
    // Asks the window to close the way a user's close does, so that its application may ask to
    // save first; never kills. False when the window is not owned by expectedOwner any more (its
    // id may have passed to another client) or the request could not be made.
    virtual bool closeWindow(std::uint32_t window, pid_t expectedOwner) = 0;
    virtual bool minimizeWindow(std::uint32_t window) = 0;
    virtual bool switchToSpace(std::uint64_t space) = 0;
};

} // namespace orvo
