#pragma once

#include "platform/AudioServer.h"
#include "protection/ActiveMicrophoneProcess.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace orvo {

// Which processes take audio input, and whether one of them belongs to a given application.
class MicrophoneAttributionMonitor {
public:
    explicit MicrophoneAttributionMonitor(std::shared_ptr<AudioServer> server);

    // System daemons whose recording protects nobody.
    const std::set<QString> ignoredBundleIdentifiers;

    // One record per recording process, in the server's order, each with the bundle identifier of
    // the running application that has that process; the ignored daemons and streams without a
    // process are left out. Empty while the server cannot be reached.
    std::vector<ActiveMicrophoneProcess> activeProcesses() const;

    // By process (the application's own, a folded instance or a related one, or one descending now
    // from the application's own process or an instance), else by base bundle identifier (the part
    // before the first "#"); an absent or empty target identifier matches by process only.
    static bool matches(const ActiveMicrophoneProcess& process, std::int32_t targetPID, const std::vector<std::int32_t>& relatedPIDs,
                        const std::optional<QString>& targetBundleIdentifier, const std::set<std::int32_t>& instancePIDs = {});

private:
    std::shared_ptr<AudioServer> server_;
};

} // namespace orvo
