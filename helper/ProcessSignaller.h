#pragma once

#include "ProcFs.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace orvo::helper {

// Sends signals under the kill-safety rules: never pid 0, 1 or a negative pid, never the helper
// itself or the process that asked, never process group 0 or 1 (nor the helper's or the caller's
// own group). A pid with a start time is signalled only while the same process holds it, checked
// through a pidfd so the pid cannot be reused between the check and the signal. Every function
// answers 0 or the errno of the refusal or failure: EINVAL for a refused target, ESRCH for a
// process that is gone (or whose pid now belongs to another process).
class ProcessSignaller {
public:
    explicit ProcessSignaller(const ProcFs& proc) : proc_(proc) {}

    int signalProcess(pid_t pid, int signal, std::optional<std::uint64_t> startTime, pid_t caller) const;
    int signalGroup(pid_t pgid, int signal, pid_t caller) const;
    // Whether the pid names a live process (with that start time, when given).
    bool exists(pid_t pid, std::optional<std::uint64_t> startTime) const;
    int setPriority(pid_t pid, int nice, pid_t caller) const;

    bool mayTarget(pid_t pid, pid_t caller) const;

private:
    const ProcFs& proc_;
};

} // namespace orvo::helper
