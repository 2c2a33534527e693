#pragma once

#include "autoquit/WindowServerWindowPresence.h"
#include "platform/Workspace.h"
#include "vocabulary/AppInfo.h"

#include <QRect>
#include <QString>

#include <optional>
#include <vector>

namespace orvo {

// Whether an application shows a standard window now, from two readings of the desktop: the
// window list condensed per process (read once per pass by the caller), and a per-application
// look at its windows as an assistive tool would see them (role, subrole and frame), asked only
// where the list does not settle it. Terminals are judged by the second first. Keeps no state.
class StandardWindowPresence {
public:
    // One window as the per-application look sees it. The role is "AXWindow" for an application or
    // dialog window; the subrole tells which; the frame is missing when it cannot be read.
    struct AccessibilityWindow {
        std::optional<QString> role;
        std::optional<QString> subrole;
        std::optional<QRect> frame;
    };

    explicit StandardWindowPresence(Workspace& workspace) : workspace_(workspace) {}

    // Qualifying windows: of a known process, an application or dialog window, with a readable
    // frame of at least 120 by 80. Not on screen: minimized, or on a space other than the shown one.
    static WindowServerPresenceTable windowServerPresenceByPID(const std::vector<WorkspaceWindow>& windows,
                                                               std::optional<std::uint64_t> currentSpace);
    static WindowServerWindowPresence windowServerPresence(const AppInfo& app, const WindowServerPresenceTable& table);
    // May write one of two log lines for terminals.
    bool hasStandardWindow(const AppInfo& app, const WindowServerWindowPresence& presence);
    // true: a standard window; false: windows could be read and none is standard; nothing: no
    // permission (no EWMH window manager or no XTEST).
    std::optional<bool> accessibilityStandardWindowState(const AppInfo& app);
    static bool isStandardAccessibilityWindow(const AccessibilityWindow& window);
    static AccessibilityWindow accessibilityWindow(const WorkspaceWindow& window);
    static bool isTerminalApp(const AppInfo& app);
    // The application's own pid and its secondary pids, those above 0.
    static std::vector<pid_t> processSet(const AppInfo& app);

private:
    Workspace& workspace_;
};

} // namespace orvo
