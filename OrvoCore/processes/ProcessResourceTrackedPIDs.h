#pragma once

#include <cstdint>
#include <set>

namespace orvo {

// The processes of one listed entry, for a sample of only the known processes.
struct ProcessResourceTrackedPIDs {
    std::int32_t root = 0;
    std::set<std::int32_t> secondary;
    std::set<std::int32_t> related;

    bool operator==(const ProcessResourceTrackedPIDs&) const = default;
};

} // namespace orvo
