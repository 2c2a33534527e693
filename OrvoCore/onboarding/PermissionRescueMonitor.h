#pragma once

#include "platform/Scheduler.h"
#include "platform/Signal.h"

#include <functional>

namespace orvo {

// Reads the window permission whenever the desktop tells of a change (the owner of the listing
// calls check() when the window manager comes or goes) and when the application becomes active,
// and opens the rescue window when it is gone, closing it again when it is back. No clock polls it:
// the window manager's check window announces itself. Onboarding asks for the permission itself,
// so nothing happens while it is due. A window the user closed counts as held until the permission
// returns, so it is not forced back at the next change. Absence from the start is "not yet" (at
// login the window manager may come up after Orvo): the window opens only when a permission that
// was there goes, or when none has come kFirstWait seconds after the start (a one-shot timer looks
// then). A window manager that goes is given kRestartGrace seconds to come back (a restart, or a
// replacement by another one) before it counts as gone; a one-shot timer looks again when the
// grace ends.
class PermissionRescueMonitor {
public:
    struct Hooks {
        std::function<bool()> onboardingDue;
        std::function<bool()> trusted;
        std::function<void()> showWindow;
        std::function<void()> closeWindow;
    };
    static constexpr double kFirstWait = 30.0;
    static constexpr double kRestartGrace = 5.0;

    explicit PermissionRescueMonitor(Hooks hooks) : hooks_(std::move(hooks)) {}
    ~PermissionRescueMonitor();
    PermissionRescueMonitor(const PermissionRescueMonitor&) = delete;
    PermissionRescueMonitor& operator=(const PermissionRescueMonitor&) = delete;

    // A second start replaces the first. From the start on, the application becoming active checks
    // as well.
    void start();
    void check();
    bool isHoldingWindow() const { return holding_; }

private:
    Hooks hooks_;
    ScheduledWork firstWait_;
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
