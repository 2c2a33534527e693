#pragma once

#include "processes/MemoryPressureSampling.h"

#include <QString>

namespace orvo {

// Memory use from the kernel's meminfo: RAM in use is MemTotal − MemAvailable, swap in use is
// SwapTotal − SwapFree. A missing, unreadable or inconsistent figure gives no snapshot, never a
// partial one. Holds no state; safe on any thread.
class MemoryPressureMonitor final : public MemoryPressureSampling {
public:
    explicit MemoryPressureMonitor(QString meminfoPath = QStringLiteral("/proc/meminfo"));

    std::optional<MemoryPressureSnapshot> snapshot() override;

private:
    QByteArray path_;
};

} // namespace orvo
