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

    // The same questions for a decision that must rest on traffic measured from `since` on (the
    // main scheduler's seconds): a measurement that began earlier, however recent, does not answer
    // them. A monitor that keeps no measurement between questions answers them as the others.
    virtual QCoro::Task<bool> hasActiveWriteSince(AppInfo app, std::optional<std::uint64_t> threshold, double since)
    {
        (void)since;
        return hasActiveWrite(std::move(app), threshold);
    }
    virtual QCoro::Task<bool> hasActiveReadSince(AppInfo app, std::optional<std::uint64_t> threshold, double since)
    {
        (void)since;
        return hasActiveRead(std::move(app), threshold);
    }
};

} // namespace orvo
