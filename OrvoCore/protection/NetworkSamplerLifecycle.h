#pragma once

#include "protection/DiskMonitoring.h"

namespace orvo {

// A traffic monitor that costs something while it runs, so it is started only while some running
// application has a traffic guard.
class NetworkSamplerLifecycle : public DiskMonitoring {
public:
    virtual void startMonitoring() = 0;
    virtual void stopMonitoring() = 0;
};

} // namespace orvo
