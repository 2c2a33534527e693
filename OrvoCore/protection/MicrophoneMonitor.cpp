/*
 * Looks for recording processes first and, only when none is listed, for an input device that is
 * running.
 */
#include "protection/MicrophoneMonitor.h"

#include "platform/Logging.h"

namespace orvo {

// server_ is declared first and so copies the pointer before attributionMonitor_ moves it away;
// with the members swapped, server_ would end up null.
MicrophoneMonitor::MicrophoneMonitor(std::shared_ptr<AudioServer> server)
    : server_(server)
    , attributionMonitor_(std::move(server))
{
}

bool MicrophoneMonitor::isMicrophoneInUse() const
{
    if (!attributionMonitor_.activeProcesses().empty())
        return true;
    for (const AudioInputDevice& device : server_->inputDevices()) {
        if (!device.running)
            continue;
        qCDebug(log::micMonitor(), "active input device found: id=%u", device.index);
        return true;
    }
    return false;
}

std::vector<ActiveMicrophoneProcess> MicrophoneMonitor::activeMicrophoneProcesses() const
{
    return attributionMonitor_.activeProcesses();
}

} // namespace orvo
