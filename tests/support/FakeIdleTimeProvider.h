#pragma once

#include "platform/IdleTimeProvider.h"

namespace orvo::test {

// Answers whatever the test sets; counts the questions.
class FakeIdleTimeProvider final : public IdleTimeProvider {
public:
    std::optional<double> idleTime = 0.0;
    int calls = 0;

    std::optional<double> getSystemIdleTime() override
    {
        ++calls;
        return idleTime;
    }
};

} // namespace orvo::test
