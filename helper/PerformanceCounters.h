#pragma once

#include "Shared/HelperProtocol.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace orvo::helper {

// Count, total and maximum seconds of a few helper operations, kept while switched on. In memory
// only: every daemon start begins switched off and empty.
class PerformanceCounters {
public:
    struct Counter {
        std::int64_t count = 0;
        double total = 0;
        double max = 0;
    };

    void record(const std::string& name, double seconds);
    void setEnabled(bool enabled);
    bool enabled() const;
    // {"name": {"count", "total", "max"}, …}, whether switched on or not.
    helperprotocol::Json snapshot() const;

private:
    mutable std::mutex mutex_;
    bool enabled_ = false;
    std::map<std::string, Counter> counters_;
};

} // namespace orvo::helper
