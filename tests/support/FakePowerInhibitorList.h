#pragma once

#include "platform/PowerInhibitors.h"
#include "support/PendingValue.h"

#include <memory>

#include <optional>
#include <vector>

namespace orvo::test {

// Hands out `list`, or, while `pending` is set, waits for the test to answer; nothing stands for a
// list that cannot be read.
class FakePowerInhibitorList final : public PowerInhibitorList {
public:
    std::optional<std::vector<PowerInhibitor>> list = std::vector<PowerInhibitor>{};
    std::unique_ptr<PendingValue<std::optional<std::vector<PowerInhibitor>>>> pending;
    int calls = 0;

    QCoro::Task<std::optional<std::vector<PowerInhibitor>>> inhibitors() override
    {
        ++calls;
        if (pending)
            co_return co_await pending->wait();
        const auto answer = list; // co_return would move the member out
        co_return answer;
    }
};

} // namespace orvo::test
