#pragma once

#include <ctime>

namespace orvo::helper {

// Seconds on a clock that never jumps; the daemon's only source of durations and ages, so tests can
// hand in their own.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual double now() const = 0;
};

class SteadyClock final : public MonotonicClock {
public:
    double now() const override
    {
        timespec at{};
        ::clock_gettime(CLOCK_MONOTONIC, &at);
        return double(at.tv_sec) + double(at.tv_nsec) / 1e9;
    }
};

} // namespace orvo::helper
