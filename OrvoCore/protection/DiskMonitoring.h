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

    // The same questions for a decision: answered only by readings taken after the question, over
    // a short window that begins no earlier than `since` (the main scheduler's seconds; the moment
    // the application was last judged idle): from the readings the previous question about it
    // ended with when they are recent enough (traffic::kLateSpan: a late question lengthens its
    // window) and not older than `since`, else over a window of its own (traffic::kDecisionWindow).
    // A monitor that keeps no measurement between
    // questions answers them as the others.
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
