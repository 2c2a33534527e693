#pragma once

#include <cstdint>

namespace orvo {

// The levels at which memory pressure switches on.
struct MemoryPressureThresholds {
    double ramEnterPercent = 0;
    std::uint64_t swapEnterBytes = 0;

    bool operator==(const MemoryPressureThresholds&) const = default;
};

} // namespace orvo
