#pragma once

#include "processes/MemoryPressureSnapshot.h"

#include <optional>

namespace orvo {

// Measures memory use; nothing when a measurement fails. Tests replace it.
class MemoryPressureSampling {
public:
    virtual ~MemoryPressureSampling() = default;
    virtual std::optional<MemoryPressureSnapshot> snapshot() = 0;
};

} // namespace orvo
