/*
 * Reduces the desktop's window list to two flags per process, window present and window off
 * screen, then merges them over an application's processes. hasStandardWindow weighs that result
 * against a second look that turns each window into a role, subrole and frame. For terminals an
 * unavailable second look counts as a window, so they are kept; for other applications it counts
 * as none. The caller builds the table first and passes each application's merged flags in.
 */
#include "autoquit/StandardWindowPresence.h"

#include "platform/Logging.h"

#include <algorithm>

namespace orvo {

namespace {

constexpr int kMinimumWidth = 120;
constexpr int kMinimumHeight = 80;

// Both limits are inclusive: 120 by 80 passes, 119 by 80 does not.
bool bigEnough(const QRect& frame)
{
    return frame.width() >= kMinimumWidth && frame.height() >= kMinimumHeight;
}

} // namespace

std::vector<pid_t> StandardWindowPresence::processSet(const AppInfo& app)
{
    std::vector<pid_t> pids;
    if (app.id > 0)
        pids.push_back(app.id);
    // A secondary pid equal to the main one is skipped, so the main pid is not repeated.
    for (std::int32_t pid : app.secondaryPids)
        if (pid > 0 && pid != app.id)
            pids.push_back(pid);
    return pids;
}

WindowServerPresenceTable StandardWindowPresence::windowServerPresenceByPID(const std::vector<WorkspaceWindow>& windows,
                                                                            std::optional<std::uint64_t> currentSpace)
{
    WindowServerPresenceTable table;
    table.reserve(windows.size());
    for (const WorkspaceWindow& window : windows) {
        if (window.pid <= 0)
            continue;
        // Docks, panels, menus and notifications stand where the window server keeps other layers.
        if (window.kind == WorkspaceWindow::Kind::other)
            continue;
        if (window.geometry.isEmpty() || !bigEnough(window.geometry))
            continue;
        // Off screen: minimized, or on another space; an unknown current space tells nothing.
        std::optional<bool> onScreen;
        if (window.hidden)
            onScreen = false;
        else if (window.space == 0 || (currentSpace && *currentSpace == window.space))
            onScreen = true;
        else if (currentSpace)
            onScreen = false;
        // The entry is created here, after the filters, so a process without a qualifying window
        // has no row. An unknown screen state counts as off screen: a window on space 2 with no
        // current space known sets both flags.
        WindowServerWindowPresence& entry = table[window.pid];
        entry.hasWindow = true;
        entry.hasOffscreenWindow = entry.hasOffscreenWindow || !onScreen || !*onScreen;
    }
    return table;
}

WindowServerWindowPresence StandardWindowPresence::windowServerPresence(const AppInfo& app, const WindowServerPresenceTable& table)
{
    WindowServerWindowPresence presence;
    for (pid_t pid : processSet(app)) {
        const auto it = table.find(pid);
        if (it == table.end())
            continue;
        presence.hasWindow = presence.hasWindow || it->second.hasWindow;
        presence.hasOffscreenWindow = presence.hasOffscreenWindow || it->second.hasOffscreenWindow;
        // The flags can go from false to true but not back, so further processes cannot change the
        // result.
        if (presence.hasWindow && presence.hasOffscreenWindow)
            break;
    }
    return presence;
}

bool StandardWindowPresence::isTerminalApp(const AppInfo& app)
{
    if (!app.bundleIdentifier)
        return false;
    const QString base = AppInfo::baseBundleIdentifier(*app.bundleIdentifier).toLower();
    return base == QLatin1String("com.apple.terminal") || base.contains(QLatin1String("iterm"));
}

StandardWindowPresence::AccessibilityWindow StandardWindowPresence::accessibilityWindow(const WorkspaceWindow& window)
{
    AccessibilityWindow out;
    switch (window.kind) {
    case WorkspaceWindow::Kind::normal:
        out.role = QStringLiteral("AXWindow");
        out.subrole = QStringLiteral("AXStandardWindow");
        break;
    case WorkspaceWindow::Kind::dialog:
        out.role = QStringLiteral("AXWindow");
        out.subrole = QStringLiteral("AXDialog");
        break;
    case WorkspaceWindow::Kind::other:
        out.role = QStringLiteral("AXUnknown");
        break;
    }
    if (!window.geometry.isEmpty())
        out.frame = window.geometry;
    return out;
}

bool StandardWindowPresence::isStandardAccessibilityWindow(const AccessibilityWindow& window)
{
    const bool windowRole = !window.role || *window.role == QLatin1String("AXWindow");
    // A missing role passes as a window, and without a frame the role alone decides; size matters
    // just when it is known.
    if (!window.frame)
        return windowRole;
    if (!windowRole)
        return false;
    if (window.subrole == QLatin1String("AXSystemDialog"))
        return true;
    return bigEnough(*window.frame);
}

std::optional<bool> StandardWindowPresence::accessibilityStandardWindowState(const AppInfo& app)
{
    // No value means the windows could not be judged, which hasStandardWindow treats differently
    // from false for terminals.
    if (!workspace_.hasWindowManagerAndKeySimulation())
        return std::nullopt;
    const auto pids = processSet(app);
    if (pids.empty())
        return false;
    // The window list answers for every process: a process without windows has an empty list.
    for (const WorkspaceWindow& window : workspace_.windows())
        if (std::find(pids.begin(), pids.end(), window.pid) != pids.end() && isStandardAccessibilityWindow(accessibilityWindow(window)))
            return true;
    return false;
}

bool StandardWindowPresence::hasStandardWindow(const AppInfo& app, const WindowServerWindowPresence& presence)
{
    if (isTerminalApp(app)) {
        const auto reading = accessibilityStandardWindowState(app);
        if (!reading) {
            qCCritical(log::autoQuit(), "terminal window check inconclusive via AX for %s; keeping app alive", qUtf8Printable(app.name));
            return true;
        }
        if (*reading)
            return true;
        // The list can overrule a negative second look here, but just for an off-screen window; an
        // on-screen one in the list does not keep a terminal alive.
        if (presence.hasOffscreenWindow) {
            qCInfo(log::autoQuit(), "AX window check missed an off-space window for %s; keeping app alive via WindowServer fallback",
                   qUtf8Printable(app.name));
            return true;
        }
        return false;
    }
    // The flag includes minimized windows and those on other spaces, so hiding a window does not
    // count as closing it.
    if (presence.hasWindow)
        return true;
    return accessibilityStandardWindowState(app).value_or(false);
}

} // namespace orvo
