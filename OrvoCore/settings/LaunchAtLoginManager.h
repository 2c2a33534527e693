#pragma once

#include "settings/AutostartService.h"

#include <memory>

namespace orvo {

// Starts Orvo at login or stops doing so. Holds no state of its own: the desktop's login-item
// record is the only truth, read at each call.
class LaunchAtLoginManager {
public:
    // The process-wide manager, on the XDG autostart entry.
    static LaunchAtLoginManager& shared();

    explicit LaunchAtLoginManager(std::shared_ptr<AutostartService> service);

    // True only when the login item is registered and switched on.
    bool isLaunchAtLoginEnabled() const;
    // Registers or unregisters as needed. A failure is printed on standard output and goes no further.
    void setLaunchAtLogin(bool enabled);

private:
    std::shared_ptr<AutostartService> service_;
};

} // namespace orvo
