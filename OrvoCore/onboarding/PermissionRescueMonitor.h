#pragma once

#include "platform/Scheduler.h"
#include "platform/Signal.h"

#include <functional>

namespace orvo {

// Reads the window permission every two seconds once the services run and opens the rescue window
// when it is gone, closing it again when it is back. Onboarding asks for the permission itself, so
// nothing happens while it is due. A window the user closed counts as held until the permission
// returns, so it is not forced back every two seconds. Absence from the start is "not yet" (at
// login the window manager may come up after Orvo): the window opens only when a permission that
// was there goes, or when none has come kFirstWait seconds after the start. A window manager that
// goes is given kRestartGrace seconds to come back (a restart, or a replacement by another one)
// before it counts as gone; a one-shot timer looks again when the grace ends.
class PermissionRescueMonitor {
public:
    struct Hooks {
        std::function<bool()> onboardingDue;
        std::function<bool()> trusted;
        std::function<void()> showWindow;
        std::function<void()> closeWindow;
    };
    static constexpr double kInterval = 2.0;
    static constexpr double kFirstWait = 30.0;
    static constexpr double kRestartGrace = 5.0;

    explicit PermissionRescueMonitor(Hooks hooks) : hooks_(std::move(hooks)) {}
    ~PermissionRescueMonitor();
    PermissionRescueMonitor(const PermissionRescueMonitor&) = delete;
    PermissionRescueMonitor& operator=(const PermissionRescueMonitor&) = delete;

    // The first check comes one interval after the start; a second start replaces the first. From
    // the start on, the application becoming active checks as well.
    void start();
    void check();
    bool isHoldingWindow() const { return holding_; }

private:
    Hooks hooks_;
    ScheduledWork timer_;
    ScheduledWork activationCheck_;
    ScheduledWork restartGrace_;
    Subscription activation_;
    bool holding_ = false;
    bool sawTrust_ = false;
    bool toldWaiting_ = false;
    double startedAt_ = 0;
    // When the window manager was last found gone after it had been there; negative while it is there.
    double lostAt_ = -1;
};

} // namespace orvo
