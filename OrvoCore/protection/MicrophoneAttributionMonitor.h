#pragma once

#include "protection/ActiveMicrophoneProcess.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

// Which processes take audio input, and whether one of them belongs to a given application.
class MicrophoneAttributionMonitor {
public:
    // By process (the application's own or a related one), else by base bundle identifier (the
    // part before the first "#"); an absent or empty target identifier matches by process only.
    static bool matches(const ActiveMicrophoneProcess& process, std::int32_t targetPID, const std::vector<std::int32_t>& relatedPIDs,
                        const std::optional<QString>& targetBundleIdentifier);
};

} // namespace orvo
