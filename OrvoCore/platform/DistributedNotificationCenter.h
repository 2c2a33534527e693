#pragma once

#include "platform/Signal.h"

#include <QString>

#include <functional>

namespace orvo {

// Notifications between processes of one user session, carried as D-Bus signals on the session
// bus. A name "a.b.C.Member" is the signal Member of interface "a.b.C" on the object path
// "/a/b/C"; characters a D-Bus name cannot hold become "_". No payload travels.
class DistributedNotificationCenter {
public:
    virtual ~DistributedNotificationCenter() = default;
    static DistributedNotificationCenter& defaultCenter();
    static void setDefaultCenter(DistributedNotificationCenter* center);

    virtual bool post(const QString& name) = 0;
    // Delivered on the main thread; the observer stays until the token goes.
    [[nodiscard]] virtual Subscription addObserver(const QString& name, std::function<void()> observer) = 0;
};

} // namespace orvo
