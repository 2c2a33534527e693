#pragma once

#include "platform/ApplicationIdentity.h"
#include "platform/Date.h"
#include "platform/ProcessTable.h"
#include "platform/RunningApplication.h"
#include "platform/Workspace.h"
#include "platform/x11/X11ApplicationActions.h"

#include <QRect>
#include <QString>

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvo {

class X11ApplicationExits;

// A managed window as the X11 workspace follows it: what the workspace lists of it, and what ties
// it to its application.
struct X11TrackedWindow : WorkspaceWindow {
    bool pidClaimed = false; // pid is the window's own _NET_WM_PID, not its connection's
    WindowHints hints;
    bool closeProtocol = false;
    // A normal window the taskbar shows.
    bool taskbar() const { return kind == Kind::normal && !skipTaskbar; }
};
using X11TrackedWindows = std::unordered_map<xcb_window_t, X11TrackedWindow>;

// The X11 workspace's applications: one per process that owns managed windows or that the desktop
// launched, how well it is known (its identity, what ties it to its process), what its windows
// make of it (activation policy, hidden, active), and the announcements of its changes until the
// workspace tells them. Every call is made with the workspace's lock held.
class X11ApplicationRegistry {
public:
    // What ties an application to its process; a windowless SIGTERM needs more than a claim.
    enum class Evidence {
        process,          // its identity rests on the process itself (sandbox, unit, launch, executable)
        windowConnection, // it owns a window's connection (XRes)
        windowClaim,      // nothing but a window's _NET_WM_PID
    };

    // Lower is better. What rests on the process itself (sandbox, unit, launch) is never taken
    // over; among the rest a window's own application id or desktop-entry class beats the
    // program's executable, which beats a unit inherited from the process that started it.
    static constexpr int kNoIdentity = 5;
    static int identityRank(const std::optional<ApplicationIdentity>& identity);

    struct App {
        RunningApplicationRef ref;
        std::vector<xcb_window_t> windows;
        bool hasEntry = false;
        // How well its identity is known (identityRank); a window that knows better takes over.
        int identityRank = kNoIdentity;
        Evidence evidence = Evidence::process;
    };

    struct Event {
        enum Kind { launched, terminated, activated, deactivated, identified } kind;
        RunningApplicationRef app;
    };

    struct Services {
        const ProcessTable& table;
        const ApplicationIdentityResolver& resolver;
        // The launch time of a process from its start time.
        std::function<std::optional<Date>(std::uint64_t startTime)> launchDate;
        X11ApplicationExits& exits;
        // The workspace's windows (read and, when their process ends, disowned) and their stacking,
        // bottom to top.
        X11TrackedWindows& windows;
        const std::vector<xcb_window_t>& stacking;
    };

    explicit X11ApplicationRegistry(Services services);

    // What the applications' quit, hide and activate go through; set once, before any is listed.
    std::shared_ptr<WorkspaceActions> actions;

    const std::map<pid_t, App>& apps() const { return apps_; }
    RunningApplicationRef find(pid_t pid) const;
    // The listing of this very application object; nullptr when it is not (or no longer) listed.
    const App* appFor(const RunningApplication& app) const;
    // What the actions need to know of a listed application.
    std::optional<X11ApplicationActions::Target> actionTarget(const RunningApplication& app) const;
    // Each application where its topmost window stands, bottom to top; then those without windows
    // by launch.
    std::vector<RunningApplicationRef> ordered() const;

    // Lists the process as an application, unless it is not ours to list (listable()).
    void createApp(const ProcessStat& stat, std::vector<xcb_window_t> appWindows, std::optional<ApplicationIdentity> identity,
                   Evidence evidence, bool announce);
    // New windows (already in the window table) of these processes: they join their process's
    // application, or make a new one.
    void windowsAppeared(const std::map<pid_t, std::vector<xcb_window_t>>& byPid);
    // A window of the process is no longer there (about to leave the window table).
    void windowGone(pid_t pid, xcb_window_t window);
    // A window of the process was read again; renamed: its class or application id changed.
    void windowChanged(pid_t pid, bool renamed);
    // The application of this process has the focus now (0: none).
    void setActive(pid_t pid);
    // The process has ended: its application is no longer listed (announced as terminated).
    void processEnded(pid_t pid, const std::weak_ptr<RunningApplication>& which);

    // The announcements since the last call, in order.
    std::vector<Event> takeEvents() { return std::exchange(pending_, {}); }
    std::size_t pendingEvents() const { return pending_.size(); }
    bool hasPendingEvents() const { return !pending_.empty(); }
    void dropEvents() { pending_.clear(); }

private:
    // Ends a known application: announced as terminated.
    void retire(std::map<pid_t, App>::iterator it);
    void updateApp(App& app);
    // Takes the identity its windows give now when that is a better one than it had.
    void retakeIdentity(pid_t pid, App& app);
    // No desktop entry names it: the script an interpreter runs, else its windows' name.
    std::optional<QString> nameWithoutEntry(pid_t pid, const std::optional<QString>& executable,
                                            const std::vector<xcb_window_t>& appWindows) const;
    // The class of its main window, as a taskbar shows, else a title.
    std::optional<QString> nameFromWindows(const std::vector<xcb_window_t>& appWindows) const;
    // Another user's process is never ours to quit, and another Orvo (either edition, a second
    // copy waiting to end, a copy renamed) is no application: neither is listed, whatever windows
    // it shows.
    bool listable(const ProcessStat& stat, const std::optional<ApplicationIdentity>& identity,
                  const std::optional<QString>& executable, const std::vector<xcb_window_t>& appWindows);

    Services services_;
    std::map<pid_t, App> apps_;
    pid_t activePid_ = 0;
    // The processes listable() turned down, each told of once.
    std::set<std::pair<pid_t, std::uint64_t>> notListed_;
    std::vector<Event> pending_;
};

} // namespace orvo
