#pragma once

#include "platform/ProcessTable.h"
#include "platform/Workspace.h"

#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace orvo::test {

// A scriptable desktop. Installs itself as Workspace::shared() while it lives. Applications are
// listed in the order they were added; each has a fake process that is alive until the
// application ends (or the test says otherwise), so quit paths can be followed without real
// processes. Time-dependent behaviour (a slow quit) runs on Scheduler::main().
class FakeWorkspace final : public Workspace {
public:
    struct AppSpec {
        pid_t pid = 0;
        std::optional<QString> bundleIdentifier{};
        std::optional<QString> name{};
        std::optional<QString> bundleURL{};
        RunningApplication::ActivationPolicy policy = RunningApplication::ActivationPolicy::regular;
        std::uint64_t startTime = 0; // 0: derived from the pid
        bool isActive = false;
        std::optional<QString> executableURL{};
    };

    // What a graceful quit request does to an application.
    struct QuitBehaviour {
        bool refuses = false;    // the request is accepted but the application stays
        double delay = 0.05;     // seconds until it ends
        bool requestFails = false; // terminate() answers false
    };

    FakeWorkspace();
    ~FakeWorkspace() override;

    // ---- script ----
    RunningApplicationRef addApp(AppSpec spec);
    // Adds and announces a launch.
    RunningApplicationRef launch(AppSpec spec);
    // Ends the application's process, drops it from the list and announces the termination.
    void endApp(pid_t pid, bool announce = true);
    // Makes it the active one and announces the deactivation of the one active before, then the
    // activation.
    void activateApp(pid_t pid);
    // Focus goes to no application (the desktop): announces the deactivation of the active one.
    void deactivateActiveApp();
    // The display server went away.
    void loseConnection() { connectionLost.emit(); }
    void setQuitBehaviour(pid_t pid, QuitBehaviour behaviour) { quitBehaviours_[pid] = behaviour; }
    // A process of the desktop that is not an application (a helper, a child).
    void setProcessAlive(pid_t pid, bool alive, std::uint64_t startTime = 0);
    bool isProcessAlive(pid_t pid, std::optional<std::uint64_t> startTime = std::nullopt) const;
    // The liveness probe to hand to the process monitor.
    std::function<bool(pid_t, std::optional<std::uint64_t>)> livenessProbe() const;
    void addDesktopEntry(const QString& bundleIdentifier, const QString& url, std::optional<QString> name);
    // Called after each terminate() request was handled.
    std::function<void(RunningApplication&)> onTerminateRequest;

    bool trusted = true;
    int runningApplicationsCalls = 0;
    int windowlessScans = 0;

    // ---- windows and spaces ----
    // Replaces the window list (bottom to top) and announces the change.
    void setWindows(std::vector<WorkspaceWindow> windows)
    {
        windows_ = std::move(windows);
        didChangeWindows.emit();
    }
    // Shows another space and announces it.
    void setCurrentSpace(std::optional<std::uint64_t> space)
    {
        currentSpace_ = space;
        activeSpaceDidChange.emit();
    }
    // What switchToSpace() does: answers this, and shows the space when true (without announcing).
    bool switchSucceeds = true;
    std::vector<std::uint64_t> spaceSwitchRequests;

    // ---- what was asked ----
    std::vector<pid_t> terminateRequests;
    std::vector<pid_t> forceTerminateRequests;
    std::vector<pid_t> hideRequests;
    std::vector<pid_t> activateRequests;

    static std::uint64_t defaultStartTime(pid_t pid) { return 1000 + std::uint64_t(pid); }

    // ---- Workspace ----
    std::vector<RunningApplicationRef> runningApplications() override;
    RunningApplicationRef runningApplication(pid_t pid) override;
    std::vector<RunningApplicationRef> runningApplications(const QString& bundleIdentifier) override;
    RunningApplicationRef currentApplication() override { return current_; }
    // Lists the process table the way the desktop's scan does, through a refresh's shared listing.
    void scanForWindowlessApplications() override
    {
        ++windowlessScans;
        (void)ProcessListingScope::instances(ProcessTable::shared());
    }
    std::optional<QString> urlForApplication(const QString& bundleIdentifier) override;
    std::optional<QString> localizedName(const QString& url) override;
    bool hasWindowManagerAndKeySimulation() override { return trusted; }
    std::vector<WorkspaceWindow> windows() override { return windows_; }
    // The pictures the processes' windows carry (_NET_WM_ICON).
    std::map<pid_t, QImage> windowIcons;
    std::optional<QImage> windowIcon(pid_t pid, int pixels) override
    {
        const auto it = windowIcons.find(pid);
        return it == windowIcons.end() ? std::nullopt : std::optional<QImage>(it->second.scaled(pixels, pixels));
    }
    // The desktop's service processes (window manager, tray host, notification server, ...).
    std::vector<pid_t> servicePids;
    std::vector<pid_t> desktopServiceProcesses() override { return servicePids; }
    std::optional<std::uint64_t> currentSpace() override { return currentSpace_; }
    // The desktops' names as the desktop publishes them.
    std::vector<QString> publishedSpaceNames;
    std::vector<QString> spaceNames() override { return publishedSpaceNames; }
    bool switchToSpace(std::uint64_t space) override
    {
        spaceSwitchRequests.push_back(space);
        if (switchSucceeds)
            currentSpace_ = space;
        return switchSucceeds;
    }

private:
    class Actions;
    std::shared_ptr<Actions> actions_;
    std::vector<RunningApplicationRef> apps_;
    std::map<pid_t, std::uint64_t> liveProcesses_;
    std::map<pid_t, QuitBehaviour> quitBehaviours_;
    std::map<QString, QString> urls_;
    std::map<QString, std::optional<QString>> names_;
    RunningApplicationRef current_;
    std::vector<WorkspaceWindow> windows_;
    std::optional<std::uint64_t> currentSpace_ = 1;
};

} // namespace orvo::test
