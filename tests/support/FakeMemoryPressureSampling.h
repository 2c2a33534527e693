#pragma once

#include "processes/MemoryPressureSampling.h"

namespace orvo::test {

// Answers the sample the test sets (none: the measurement failed).
class FakeMemoryPressureSampling final : public MemoryPressureSampling {
public:
    std::optional<MemoryPressureSnapshot> sample;
    int calls = 0;

    std::optional<MemoryPressureSnapshot> snapshot() override
    {
        ++calls;
        return sample;
    }
};

} // namespace orvo::test
