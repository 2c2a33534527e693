#pragma once

#include "protection/ActiveMicrophoneProcess.h"

#include <vector>

namespace orvo {

// Microphone and camera use on the whole machine. A monitor that cannot tell answers "not in use".
class ResourceMonitoring {
public:
    virtual ~ResourceMonitoring() = default;
    virtual bool isMicrophoneInUse() = 0;
    virtual bool isCameraInUse() = 0;
    // The processes taking audio input; none known by default.
    virtual std::vector<ActiveMicrophoneProcess> activeMicrophoneProcesses() { return {}; }
};

} // namespace orvo
