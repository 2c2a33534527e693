#pragma once

#include "protection/MicrophoneMonitor.h"
#include "protection/ResourceMonitoring.h"

#include <functional>
#include <memory>
#include <vector>

namespace orvo {

// Microphone and camera use for the protection decision, each from a monitor of its own.
class SystemResourceMonitor final : public ResourceMonitoring {
public:
    // Without a camera question the camera counts as not in use.
    explicit SystemResourceMonitor(std::unique_ptr<MicrophoneMonitor> micMonitor, std::function<bool()> cameraInUse = {})
        : micMonitor_(std::move(micMonitor))
        , cameraInUse_(std::move(cameraInUse))
    {
    }

    bool isMicrophoneInUse() override { return micMonitor_->isMicrophoneInUse(); }
    bool isCameraInUse() override { return cameraInUse_ && cameraInUse_(); }
    std::vector<ActiveMicrophoneProcess> activeMicrophoneProcesses() override { return micMonitor_->activeMicrophoneProcesses(); }

    const MicrophoneMonitor& micMonitor() const { return *micMonitor_; }

private:
    std::unique_ptr<MicrophoneMonitor> micMonitor_;
    std::function<bool()> cameraInUse_;
};

} // namespace orvo
