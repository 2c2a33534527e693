#pragma once

#include "MonotonicClock.h"
#include "NetworkSampler.h"
#include "PerformanceCounters.h"
#include "ProcFs.h"
#include "ProcessSignaller.h"
#include "Shared/HelperProtocol.h"
#include "Shared/PrivilegedHelperBoundary.h"

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <variant>

namespace orvo::helper {

class HelperLog;

// Does what each request asks and says what to answer. Holds no state of its own: the sampler and
// the counters it is handed are shared by all connections.
class HelperService {
public:
    // The reply's values (an array), or its error.
    using Answer = std::variant<helperprotocol::Json, helperprotocol::Error>;

    struct Parts {
        PrivilegedHelperBoundary boundary;
        const ProcFs& proc;
        HelperLog& log;
        NetworkSampler& sampler;
        PerformanceCounters& counters;
        std::set<std::string> subreaperNames;
    };

    explicit HelperService(Parts parts) : parts_(std::move(parts)), signaller_(parts_.proc) {}

    // caller is the peer's pid (0 when unknown); it is never signalled and never listed.
    Answer handle(const helperprotocol::Request& request, pid_t caller) const;
    // The timing counter a method's duration is recorded under, after its reply went out.
    static const char* counterFor(helperprotocol::Method method);

    PerformanceCounters& counters() const { return parts_.counters; }

private:
    Answer terminateProcess(const helperprotocol::Json& args, pid_t caller) const;
    Answer setProcessPriority(const helperprotocol::Json& args, pid_t caller) const;
    Answer terminateProcesses(const helperprotocol::Json& args, pid_t caller) const;
    Answer terminateProcessGroups(const helperprotocol::Json& args, pid_t caller) const;
    Answer networkSamples(const helperprotocol::Json& args) const;

    Parts parts_;
    ProcessSignaller signaller_;
};

} // namespace orvo::helper
