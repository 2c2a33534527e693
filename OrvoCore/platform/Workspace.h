#pragma once

#include "platform/RunningApplication.h"
#include "platform/Signal.h"
#include "platform/WorkspaceWindow.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace orvo {

// The desktop's view of running applications: what the process monitor lists and quits.
// Events are delivered on the main thread.
class Workspace {
public:
    virtual ~Workspace() = default;

    // In the desktop's order (the window manager's stacking order, bottom to top, then applications
    // without windows by launch time).
    virtual std::vector<RunningApplicationRef> runningApplications() = 0;
    virtual RunningApplicationRef runningApplication(pid_t pid) = 0;
    // The bundle identifier of the listed application with this process, if one is listed.
    std::optional<QString> bundleIdentifierOf(pid_t pid)
    {
        if (const auto app = runningApplication(pid))
            return app->bundleIdentifier();
        return std::nullopt;
    }
    // The key of the listed application with this process (RunningApplication::applicationKey).
    std::optional<QString> applicationKeyOf(pid_t pid)
    {
        if (const auto app = runningApplication(pid))
            return app->applicationKey();
        return std::nullopt;
    }
    // The listed applications that go by this key: the instances of a desktop entry, or the one
    // process an unknown application's key names.
    virtual std::vector<RunningApplicationRef> runningApplications(const QString& applicationKey) = 0;
    // The listed application that owns the active window; nothing while the desktop has it.
    RunningApplicationRef frontmostApplication()
    {
        for (const auto& app : runningApplications())
            if (app && app->isActive() && !app->isTerminated())
                return app;
        return nullptr;
    }
    // This program itself.
    virtual RunningApplicationRef currentApplication() = 0;
    // Looks through the whole process table for applications the desktop launched without a
    // window, and announces those it had not seen. The listing above follows windows and process
    // exits as they happen and reads no process it does not list; only this walks the table, and
    // only a full refresh of the listing asks for it. The first walk waits until the first listing
    // has been served: it finds what ran before we looked, and didFindRunningApplications, not a
    // launch, tells of it.
    virtual void scanForWindowlessApplications() {}

    // The desktop entry of an installed application, and its name in the user's language.
    virtual std::optional<QString> urlForApplication(const QString& bundleIdentifier) = 0;
    virtual std::optional<QString> localizedName(const QString& url) = 0;

    // "Trusted" means windows can be listed and closed and keys simulated: an X11 display with XTEST
    // and an EWMH window manager.
    virtual bool hasWindowManagerAndKeySimulation() = 0;

    // The managed windows, bottom to top. A window's title and GTK path are as they were when its
    // state was last read: renames are not followed.
    virtual std::vector<WorkspaceWindow> windows() { return {}; }
    // The picture a window of the process carries (_NET_WM_ICON), its main windows first, at
    // `pixels` a side; for an application no icon theme knows. Main thread.
    virtual std::optional<QImage> windowIcon(pid_t pid, int pixels) { (void)pid; (void)pixels; return std::nullopt; }
    // The processes that run the desktop's own services without a window of a desktop type: the
    // window manager, the system tray host, the status-notifier watcher, the notification server
    // and the session manager, as far as the desktop tells.
    virtual std::vector<pid_t> desktopServiceProcesses() { return {}; }
    // Every process that is part of the desktop: the owners of desktop-component windows, the
    // service processes above, and this program. The desktop's own components are never quit by
    // the engine or a bulk action, and are listed only with the system applications.
    std::set<pid_t> desktopComponentProcesses();
    // The space the desktop shows, counted from 1; nothing when not known. Spaces span every
    // display, so this is the current space of each of them.
    virtual std::optional<std::uint64_t> currentSpace() { return std::nullopt; }
    // The spaces' names as the desktop publishes them, the first space's first; a name may be
    // empty, and the list shorter than the spaces (a space without a name has none here).
    virtual std::vector<QString> spaceNames() { return {}; }
    // Asks the window manager to show this space; false when it could not be asked.
    virtual bool switchToSpace(std::uint64_t space) { (void)space; return false; }

    Signal<RunningApplicationRef> didLaunchApplication;
    Signal<RunningApplicationRef> didTerminateApplication;
    Signal<RunningApplicationRef> didActivateApplication;
    // A listed application is now known by another desktop id or name: a window that names it
    // better (its own desktop entry, say, after a splash or a dialog) has appeared.
    Signal<RunningApplicationRef> didChangeApplicationIdentity;
    // The application lost the active window: to another application, or to none (the desktop).
    // Comes before the activation of the next one.
    Signal<RunningApplicationRef> didDeactivateApplication;
    // A window appeared or went, or its state, type, geometry or space changed.
    Signal<> didChangeWindows;
    // Applications that ran without a window before the desktop was first looked at are listed
    // now. They are no launches: nothing is announced for each.
    Signal<> didFindRunningApplications;
    // The desktop shows another space.
    Signal<> activeSpaceDidChange;
    // The desktop can no longer be followed (the display server went away). Emitted once.
    Signal<> connectionLost;

    // The desktop session is Wayland (WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland"): X11
    // shows only part of its windows.
    static bool isWaylandSession();

    static Workspace& shared();
    // Tests install their own; nullptr restores the real one.
    static void setShared(Workspace* workspace);
};

} // namespace orvo
