#pragma once

#include "ProcFs.h"
#include "Shared/HelperProtocol.h"

#include <sys/types.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orvo::helper {

class HelperLog;

// Lists every process but pid 0, pid 1 and the caller, each classified as running, zombie, orphan
// or parent (of a zombie or orphan, up to ten generations up).
class ProcessScan {
public:
    static constexpr int kMaxAncestors = 10;

    using PathReader = std::function<std::optional<std::string>(pid_t)>;
    using Classified = std::vector<std::pair<pid_t, std::string>>;

    ProcessScan(const ProcFs& proc, HelperLog* log) : proc_(proc), log_(log) {}

    // The scan entries, or the error to answer with when the table cannot be read.
    std::variant<helperprotocol::Json, helperprotocol::Error> run(pid_t caller, const std::set<std::string>& subreaperNames) const;

    // Types in record order, parents relabelled. A process counts as re-parented when its parent
    // is pid 1 or a process whose command name is one of the subreaper names; a re-parented one
    // is an orphan by its executable path (see orphanByPath).
    static Classified classify(const std::vector<ProcRecord>& records, pid_t caller, const std::set<std::string>& subreaperNames,
                               const PathReader& pathOf);
    // A re-parented process outside the system folders is an orphan when its executable was
    // deleted (its application is gone) or it runs from node or npm.
    static bool orphanByPath(const std::optional<std::string>& path);

private:
    const ProcFs& proc_;
    HelperLog* log_;
};

} // namespace orvo::helper
