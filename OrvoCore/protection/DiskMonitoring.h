#pragma once

#include "vocabulary/AppInfo.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>

namespace orvo {

// Traffic of one application, in bytes per second. Each question answers whether the rate is
// greater than the threshold (the monitor's own default when none is given); a monitor that cannot
// measure answers false. Asked on the main thread; never fails.
class DiskMonitoring {
public:
    virtual ~DiskMonitoring() = default;
    // Download: data coming in.
    virtual QCoro::Task<bool> hasActiveWrite(AppInfo app, std::optional<std::uint64_t> threshold) = 0;
    // Upload: data going out.
    virtual QCoro::Task<bool> hasActiveRead(AppInfo app, std::optional<std::uint64_t> threshold) = 0;
};

} // namespace orvo
