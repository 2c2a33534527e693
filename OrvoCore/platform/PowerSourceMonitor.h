#pragma once

#include "platform/Signal.h"

#include <optional>

namespace orvo {

// Whether the machine runs on battery. Read and signalled on the main thread.
class PowerSourceMonitor {
public:
    virtual ~PowerSourceMonitor() = default;
    // True on battery, false on mains; nothing while unknown (callers then assume mains).
    virtual std::optional<bool> isOnBattery() const = 0;
    // Each change between battery and mains; not the first reading.
    Signal<bool> onBatteryChanged;
};

} // namespace orvo
