#pragma once

#include <QRect>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

// One managed top-level window as the window manager lists it, read afresh.
struct ServerWindow {
    enum class Kind {
        normal, // an ordinary application window (also an untyped one)
        dialog,
        other, // dock, desktop, utility, toolbar, menu, splash or notification
    };
    std::uint32_t id = 0;
    pid_t pid = 0; // 0: the owning process is not known
    // _NET_WM_NAME, else WM_NAME; control characters (line breaks) shown as blanks, invalid UTF-8
    // as replacement characters. Empty when the window has none.
    QString title;
    QString gtkObjectPath;    // _GTK_WINDOW_OBJECT_PATH (a GTK application's name for the window)
    QRect geometry;           // frame in root coordinates; empty when it could not be read
    std::uint64_t space = 0;  // desktop index + 1; 0: not known
    bool onAllSpaces = false; // shown on every desktop (sticky)
    bool hidden = false;      // minimized
    bool fullScreen = false;
    bool skipTaskbar = false;
    bool desktopComponent = false; // a dock or panel, or the desktop
    Kind kind = Kind::normal;
    bool operator==(const ServerWindow&) const = default;
};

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
    // Managed windows, bottom to top (_NET_CLIENT_LIST_STACKING). Windows that vanish while they
    // are read are left out.
    virtual std::vector<ServerWindow> windows() = 0;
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
