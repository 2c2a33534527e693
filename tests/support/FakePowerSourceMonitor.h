#pragma once

#include "platform/PowerSourceMonitor.h"

#include <utility>

namespace orvo::test {

// State set by the test; the setter signals changes between known states, as the real monitor does.
class FakePowerSourceMonitor final : public PowerSourceMonitor {
public:
    std::optional<bool> isOnBattery() const override { return onBattery_; }

    void setOnBattery(std::optional<bool> value)
    {
        const auto previous = std::exchange(onBattery_, value);
        if (previous && value && *previous != *value)
            onBatteryChanged.emit(*value);
    }

private:
    std::optional<bool> onBattery_ = false;
};

} // namespace orvo::test
