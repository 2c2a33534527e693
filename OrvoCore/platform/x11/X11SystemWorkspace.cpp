/*
 * Chooses the workspace the whole program shares: an installed one wins on each call, otherwise a
 * system one is made on first need, on X11 or as a null workspace holding the reason. It also
 * gathers the pids that belong to the desktop itself.
 */
#include "platform/Workspace.h"

#include "platform/DesktopWorkspace.h"
#include "platform/freedesktop/DesktopBusServices.h"
#include "platform/x11/X11Workspace.h"

#include <atomic>

#include <unistd.h>

namespace orvo {

namespace {

std::atomic<Workspace*>& installedWorkspace()
{
    static std::atomic<Workspace*> workspace{nullptr};
    return workspace;
}

Workspace* makeSystemWorkspace()
{
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        return new NullWorkspace(Workspace::isWaylandSession() ? QStringLiteral("a Wayland session without X11 (no DISPLAY)")
                                         : QStringLiteral("no X11 display (DISPLAY is not set)"));
    QString failure;
    if (auto workspace = X11Workspace::open(X11Workspace::Options{}, &failure))
        return workspace.release();
    return new NullWorkspace(failure);
}

} // namespace

std::set<pid_t> Workspace::desktopComponentProcesses()
{
    std::set<pid_t> pids{::getpid()};
    // Windows with no known owner have no positive pid and are skipped; the set merges a process
    // found by several sources.
    for (const WorkspaceWindow& window : windows())
        if (window.desktopComponent && window.pid > 0)
            pids.insert(window.pid);
    for (const pid_t pid : desktopServiceProcesses())
        if (pid > 0)
            pids.insert(pid);
    for (const pid_t pid : DesktopBusServices::ownerProcesses())
        if (pid > 0)
            pids.insert(pid);
    return pids;
}

bool Workspace::isWaylandSession()
{
    // Either variable is enough, so this is also true under XWayland, where DISPLAY still leads to
    // the X11 workspace.
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
}

Workspace& Workspace::shared()
{
    // Pairs with the release store in setShared(), so the object's construction is visible here.
    if (Workspace* installed = installedWorkspace().load(std::memory_order_acquire))
        return *installed;
    // Made once and never destroyed, so no socket notifier is torn down after the application object.
    static Workspace* system = makeSystemWorkspace();
    return *system;
}

void Workspace::setShared(Workspace* workspace)
{
    // Ownership stays with the caller; null brings shared() back to the system workspace.
    installedWorkspace().store(workspace, std::memory_order_release);
}

} // namespace orvo
