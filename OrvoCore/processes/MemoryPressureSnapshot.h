#pragma once

#include <cstdint>

namespace orvo {

// One measurement of memory use: physical memory in use, in percent of the installed memory, and
// swap space in use.
struct MemoryPressureSnapshot {
    double ramUsedPercent = 0;
    std::uint64_t swapUsedBytes = 0;

    bool operator==(const MemoryPressureSnapshot&) const = default;
};

} // namespace orvo
