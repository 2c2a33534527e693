#pragma once

#include "platform/ProcessTable.h"
#include "platform/RunningApplication.h"
#include "platform/x11/EwmhReader.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace orvo {

// What the X11 workspace's applications ask of the desktop: to quit (their windows closed as the
// window manager's close button does, or, without windows, SIGTERM), to be killed, hidden or
// brought to the front. Main thread only.
class X11ApplicationActions final : public WorkspaceActions {
public:
    struct Window {
        xcb_window_t id = XCB_NONE;
        bool closeProtocol = false; // takes WM_DELETE_WINDOW
        bool taskbar = false;       // a normal window the taskbar shows
        std::optional<std::size_t> stackPosition; // in the window manager's stacking order
    };
    // An application as the workspace lists it now.
    struct Target {
        pid_t pid = 0;
        std::uint64_t startTime = 0;
        std::vector<Window> windows;
        // Nothing but a window's _NET_WM_PID ties the application to its process.
        bool onlyClaimed = false;
    };
    struct Model {
        // The application's listing; unset when this workspace does not list it (any more).
        std::function<std::optional<Target>(const RunningApplication&)> target;
        // The X connection still answers.
        std::function<bool()> connected;
        // After requests whose effects arrive as events.
        std::function<void()> requested;
    };

    X11ApplicationActions(EwmhReader& ewmh, const ProcessTable& table, Model model);

    bool terminate(RunningApplication& app) override;
    bool forceTerminate(RunningApplication& app) override;
    bool hide(RunningApplication& app) override;
    bool activate(RunningApplication& app) override;

private:
    EwmhReader& ewmh_;
    const ProcessTable& table_;
    Model model_;
};

} // namespace orvo
