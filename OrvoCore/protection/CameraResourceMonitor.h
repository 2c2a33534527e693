#pragma once

#include "platform/CameraMonitor.h"
#include "protection/ResourceMonitoring.h"

#include <memory>

namespace orvo {

// The camera half of the resource monitoring: camera use from a camera monitor, the microphone
// never seen in use. A monitor of both halves forwards its camera question the same way.
class CameraResourceMonitor final : public ResourceMonitoring {
public:
    explicit CameraResourceMonitor(std::shared_ptr<CameraMonitor> camera) : camera_(std::move(camera)) {}

    bool isMicrophoneInUse() override { return false; }
    bool isCameraInUse() override { return camera_ && camera_->isCameraInUse(); }

private:
    std::shared_ptr<CameraMonitor> camera_;
};

} // namespace orvo
