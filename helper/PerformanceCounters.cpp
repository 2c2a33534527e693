/*
 * Keeps running figures per operation name behind one mutex, so recording, switching and reading
 * may happen on different threads.
 */
#include "PerformanceCounters.h"

namespace orvo::helper {

void PerformanceCounters::record(const std::string& name, double seconds)
{
    std::lock_guard lock(mutex_);
    if (!enabled_)
        return;
    // The first record of a name creates its zeroed counter here.
    Counter& counter = counters_[name];
    counter.count += 1;
    // A negative duration still counts as a call but changes neither the total nor max, which
    // starts at 0.
    if (seconds >= 0)
        counter.total += seconds;
    if (counter.max <= seconds)
        counter.max = seconds;
}

void PerformanceCounters::setEnabled(bool enabled)
{
    std::lock_guard lock(mutex_);
    // Switching off keeps the figures gathered so far; switching on again adds to them.
    enabled_ = enabled;
}

bool PerformanceCounters::enabled() const
{
    std::lock_guard lock(mutex_);
    return enabled_;
}

helperprotocol::Json PerformanceCounters::snapshot() const
{
    std::lock_guard lock(mutex_);
    helperprotocol::Json result = helperprotocol::Json::object();
    for (const auto& [name, counter] : counters_)
        result[name] = helperprotocol::Json{{helperprotocol::kCounterCount, counter.count},
                                            {helperprotocol::kCounterTotal, counter.total},
                                            {helperprotocol::kCounterMax, counter.max}};
    return result;
}

} // namespace orvo::helper
