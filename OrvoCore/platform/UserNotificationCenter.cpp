#include "platform/UserNotificationCenter.h"

#include "platform/FreedesktopNotificationCenter.h"

namespace orvo {

namespace {
UserNotificationCenter*& installedCenter()
{
    static UserNotificationCenter* center = nullptr;
    return center;
}
} // namespace

UserNotificationCenter& UserNotificationCenter::current()
{
    if (auto* center = installedCenter())
        return *center;
    // Lives as long as the process: its bus connection must not be torn down after the event loop.
    static auto* desktop = new FreedesktopNotificationCenter();
    return *desktop;
}

void UserNotificationCenter::setCurrent(UserNotificationCenter* center) { installedCenter() = center; }

} // namespace orvo
