#pragma once

#include "platform/CameraMonitor.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace orvo {

// A camera is in use when any of several monitors says so: each sees capture the others may miss
// (through a media server, or straight from the device). Asked in the order given, cheapest
// first, until one says yes.
class CombinedCameraMonitor final : public CameraMonitor {
public:
    explicit CombinedCameraMonitor(std::vector<std::shared_ptr<CameraMonitor>> monitors) : monitors_(std::move(monitors)) {}

    bool isCameraInUse() override
    {
        return std::any_of(monitors_.begin(), monitors_.end(), [](const auto& monitor) { return monitor->isCameraInUse(); });
    }

    const std::vector<std::shared_ptr<CameraMonitor>>& monitors() const { return monitors_; }

private:
    std::vector<std::shared_ptr<CameraMonitor>> monitors_;
};

} // namespace orvo
