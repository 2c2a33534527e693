#pragma once

#include "platform/DesktopWorkspace.h"
#include "platform/x11/X11Connection.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// Running applications of an X11 desktop with an EWMH window manager. One RunningApplication per
// process that owns managed windows (found through _NET_CLIENT_LIST_STACKING, the window's pid
// checked with the XRes extension), or that the desktop launched as an application (its sandbox,
// systemd unit or launch environment names a desktop id) even without windows, when it runs in
// our login session and, if its environment names a display, names ours; those are found by a
// walk over the process table at each scanForWindowlessApplications(), and first on the turn of the
// event loop after the first listing, which so reads only the windows' processes. Lives on the main
// thread: X events and process exits arrive through its event loop.
class X11Workspace final : public DesktopWorkspace {
public:
    struct Options {
        QString displayName; // empty: $DISPLAY
        DesktopEntryIndex* index = nullptr;
        const ProcessTable* table = nullptr;
        // The login session of a process, ours included; unset: loginSession() over the table.
        std::function<std::optional<QString>(pid_t)> loginSession{};
        // unset: the program's connection to displayName (X11Connection::forDisplay)
        std::shared_ptr<X11Connection> connection{};
    };

    // Whether two DISPLAY values name the same display: ":1", ":1.0", "unix:1" and "localhost:1"
    // are display 1 of this host, whatever the screen; a display of another host is only itself.
    static bool isSameDisplay(const QString& a, const QString& b);

    // nullptr when the display cannot be opened; failure then says why.
    static std::unique_ptr<X11Workspace> open(const Options& options, QString* failure = nullptr);
    static std::unique_ptr<X11Workspace> open() { return open(Options{}); }
    ~X11Workspace() override;

    std::vector<RunningApplicationRef> runningApplications() override;
    RunningApplicationRef runningApplication(pid_t pid) override;
    std::vector<RunningApplicationRef> runningApplications(const QString& applicationKey) override;
    RunningApplicationRef currentApplication() override;
    void scanForWindowlessApplications() override;
    bool hasWindowManagerAndKeySimulation() override;
    std::vector<WorkspaceWindow> windows() override;
    std::optional<QImage> windowIcon(pid_t pid, int pixels) override;
    std::vector<pid_t> desktopServiceProcesses() override;
    std::optional<std::uint64_t> currentSpace() override;
    std::vector<QString> spaceNames() override;
    bool switchToSpace(std::uint64_t space) override;

    // Handles what the X server has sent so far; the event loop does this on its own.
    void processPendingEvents();

    struct Impl;

private:
    X11Workspace(DesktopEntryIndex& index, const ProcessTable& table);
    std::unique_ptr<Impl> d;
};

} // namespace orvo
