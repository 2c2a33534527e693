/*
 * Turns readings of the window permission into opening and closing the rescue window. start()
 * resets the timing state and arms the triggers; the timers, the activation observer and outside
 * callers all end in check(), which alone changes holding_ and calls the window hooks.
 */
#include "onboarding/PermissionRescueMonitor.h"

#include "appcore/ShellNotificationNames.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"

#include <utility>

namespace orvo {

PermissionRescueMonitor::~PermissionRescueMonitor()
{
    // The delayed work captures this object, so none may run after it is destroyed.
    firstWait_.cancel();
    activationCheck_.cancel();
    restartGrace_.cancel();
}

void PermissionRescueMonitor::start()
{
    firstWait_.cancel();
    startedAt_ = Scheduler::main().now();
    sawTrust_ = hooks_.trusted && hooks_.trusted();
    toldWaiting_ = false;
    lostAt_ = -1;
    restartGrace_.cancel();
    // A window manager that never came is the one change no event tells of.
    if (!sawTrust_)
        firstWait_ = Scheduler::main().after(kFirstWait, [this] { check(); });
    activation_ = NotificationCenter::defaultCenter().addObserver(ShellNotificationNames::applicationDidBecomeActive, [this](const Notification&) {
        activationCheck_.cancel();
        // Deferred to the scheduler; cancelling the pending one first folds several activations
        // into one check.
        activationCheck_ = Scheduler::main().after(0, [this] { check(); });
    });
}

void PermissionRescueMonitor::check()
{
    if (hooks_.onboardingDue && hooks_.onboardingDue())
        return;
    const bool trusted = hooks_.trusted && hooks_.trusted();
    sawTrust_ = sawTrust_ || trusted;
    // When the first-wait timer fires, 30 seconds have passed, so this test fails and the window
    // can open.
    if (!trusted && !holding_ && !sawTrust_ && Scheduler::main().now() - startedAt_ < kFirstWait) {
        if (!std::exchange(toldWaiting_, true))
            qCInfo(log::appState, "no window manager yet; waiting up to %g s for one before asking for help", kFirstWait);
        return;
    }
    if (trusted) {
        lostAt_ = -1;
        restartGrace_.cancel();
    } else if (!holding_ && sawTrust_) {
        const double now = Scheduler::main().now();
        // Lost at 100 s, a check at 103 s returns below, and the one at 105 s opens the window.
        if (lostAt_ < 0) {
            lostAt_ = now;
            qCInfo(log::appState, "the window manager is gone; waiting %g s for it to come back", kRestartGrace);
            restartGrace_ = Scheduler::main().after(kRestartGrace, [this] { check(); });
            return;
        }
        if (now - lostAt_ < kRestartGrace)
            return;
    }
    if (trusted && holding_) {
        // Set before the hook runs, so a check made from inside it sees the new state.
        holding_ = false;
        if (hooks_.closeWindow)
            hooks_.closeWindow();
        qCInfo(log::appState, "✅ Permission restored, closing rescue window");
    } else if (!trusted && !holding_) {
        holding_ = true;
        qCWarning(log::appState, "⚠️ Permission lost! Showing Rescue Window");
        if (hooks_.showWindow)
            hooks_.showWindow();
    }
}

} // namespace orvo
