#include "onboarding/PermissionRescueMonitor.h"

#include "platform/Logging.h"

namespace orvo {

void PermissionRescueMonitor::start()
{
    timer_.cancel();
    timer_ = Scheduler::main().every(kInterval, [this] { check(); });
}

void PermissionRescueMonitor::check()
{
    if (hooks_.onboardingDue && hooks_.onboardingDue())
        return;
    const bool trusted = hooks_.trusted && hooks_.trusted();
    if (trusted && holding_) {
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
