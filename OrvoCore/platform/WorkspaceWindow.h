#pragma once

#include <QRect>
#include <QString>

#include <sys/types.h>

#include <cstdint>

namespace orvo {

// One managed top-level window as the window manager shows it: what the workspace lists and what
// the window server reads afresh.
struct WorkspaceWindow {
    // What the window is for, from its window type.
    enum class Kind {
        normal, // an ordinary application window (also an untyped one that is transient for none)
        dialog, // a dialog, or an untyped window transient for another
        other,  // dock, desktop, utility, toolbar, menu, splash or notification
    };
    std::uint32_t id = 0;
    pid_t pid = 0; // 0: the owning process is not known
    Kind kind = Kind::normal;
    // _NET_WM_NAME, else WM_NAME; control characters (line breaks) shown as blanks, invalid UTF-8
    // as replacement characters. Empty when the window has none.
    QString title;
    QString gtkObjectPath; // _GTK_WINDOW_OBJECT_PATH (a GTK application's name for the window)
    bool fullScreen = false;
    bool hidden = false; // minimized
    bool skipTaskbar = false;
    // The window's frame in screen coordinates; empty when it could not be read.
    QRect geometry;
    // The space (desktop) it is on, counted from 1; 0: on every space (then onAllSpaces), or not known.
    std::uint64_t space = 0;
    bool onAllSpaces = false; // shown on every space (sticky)
    // Part of the desktop itself: a panel or dock (_NET_WM_WINDOW_TYPE_DOCK) or the desktop
    // (_NET_WM_WINDOW_TYPE_DESKTOP).
    bool desktopComponent = false;
    bool operator==(const WorkspaceWindow&) const = default;
};

} // namespace orvo
