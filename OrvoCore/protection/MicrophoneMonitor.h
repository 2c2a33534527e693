#pragma once

#include "platform/AudioServer.h"
#include "protection/ActiveMicrophoneProcess.h"
#include "protection/MicrophoneAttributionMonitor.h"

#include <memory>
#include <vector>

namespace orvo {

// Whether a microphone is in use, and by which processes. Asks the sound server's current lists
// on every call; a server that cannot be reached means "not in use".
class MicrophoneMonitor {
public:
    explicit MicrophoneMonitor(std::shared_ptr<AudioServer> server);

    // A listed process records, or else some input device runs (also for recordings that no
    // process can be named for, or that only ignored daemons make).
    bool isMicrophoneInUse() const;
    std::vector<ActiveMicrophoneProcess> activeMicrophoneProcesses() const;

    const MicrophoneAttributionMonitor& attributionMonitor() const { return attributionMonitor_; }

private:
    std::shared_ptr<AudioServer> server_;
    MicrophoneAttributionMonitor attributionMonitor_;
};

} // namespace orvo
