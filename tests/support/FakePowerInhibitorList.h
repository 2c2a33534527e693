#pragma once

#include "platform/PowerInhibitors.h"

#include <optional>
#include <vector>

namespace orvo::test {

// Hands out `list`; nothing stands for a list that cannot be read.
class FakePowerInhibitorList final : public PowerInhibitorList {
public:
    std::optional<std::vector<PowerInhibitor>> list = std::vector<PowerInhibitor>{};
    int calls = 0;

    QCoro::Task<std::optional<std::vector<PowerInhibitor>>> inhibitors() override
    {
        ++calls;
        const auto answer = list; // co_return would move the member out
        co_return answer;
    }
};

} // namespace orvo::test
