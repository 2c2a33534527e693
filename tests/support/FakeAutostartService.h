#pragma once

#include "settings/AutostartService.h"

#include <optional>

namespace orvo::test {

// A login-item record in memory: answers the status it is given, counts calls, and fails on request.
class FakeAutostartService final : public AutostartService {
public:
    LoginItemStatus currentStatus = LoginItemStatus::notRegistered;
    std::optional<QString> failure;
    int registerCalls = 0;
    int unregisterCalls = 0;

    LoginItemStatus status() const override { return currentStatus; }
    std::optional<QString> registerService() override
    {
        ++registerCalls;
        if (failure)
            return failure;
        currentStatus = LoginItemStatus::enabled;
        return std::nullopt;
    }
    std::optional<QString> unregisterService() override
    {
        ++unregisterCalls;
        if (failure)
            return failure;
        currentStatus = LoginItemStatus::notRegistered;
        return std::nullopt;
    }
};

} // namespace orvo::test
