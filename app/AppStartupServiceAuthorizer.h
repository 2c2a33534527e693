#pragma once

#include "appcore/StartupControlledService.h"

#include <functional>
#include <memory>

namespace orvo {

// Starts the application's services when start-up is authorized: once, only for the full set, and
// never inside the coordinator's update (the start is posted to the main loop).
class AppStartupServiceAuthorizer final : public StartupServiceAuthorizing {
public:
    // `alive` tells whether the delegate still exists when the posted start runs.
    AppStartupServiceAuthorizer(std::weak_ptr<void> alive, std::function<void()> startAuthorizedServices)
        : alive_(std::move(alive)), start_(std::move(startAuthorizedServices))
    {
    }
    void authorizeStartupServices(const std::set<StartupControlledService>& services) override;
    bool hasStartedAuthorizedServices() const { return hasStartedAuthorizedServices_; }

private:
    std::weak_ptr<void> alive_;
    std::function<void()> start_;
    bool hasStartedAuthorizedServices_ = false;
};

} // namespace orvo
