#pragma once

namespace orvo {

// Whether any camera on the machine is capturing now. Answers on the calling thread, afresh at
// every call; a monitor that cannot tell answers false.
class CameraMonitor {
public:
    virtual ~CameraMonitor() = default;
    virtual bool isCameraInUse() = 0;
};

} // namespace orvo
