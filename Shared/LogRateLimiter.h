#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace orvo {

// Keeps a flood of one kind of log line to one line a period. The first occurrence after a quiet
// period is logged at once; those that follow within the period are only counted, and logged as
// one line with their number once the period has passed. Plain C++ for the helper as well: the
// caller gives the time (seconds on any monotonic clock) and writes the line.
class LogRateLimiter {
public:
    explicit LogRateLimiter(double periodSeconds) : period_(periodSeconds) {}

    // Records one occurrence. How many occurrences the caller logs now (this one and those held
    // back before it), or nothing when this one is held back.
    std::optional<std::uint64_t> record(double now)
    {
        ++held_;
        if (lastLine_ && now - *lastLine_ < period_)
            return std::nullopt;
        lastLine_ = now;
        return std::exchange(held_, 0);
    }

    // The occurrences held back, once their period has ended; nothing otherwise.
    std::optional<std::uint64_t> flush(double now)
    {
        if (held_ == 0 || (lastLine_ && now - *lastLine_ < period_))
            return std::nullopt;
        lastLine_ = now;
        return std::exchange(held_, 0);
    }

    // When flush() next has something to log; infinity while nothing is held back.
    double nextFlushAt() const
    {
        if (held_ == 0)
            return std::numeric_limits<double>::infinity();
        return lastLine_ ? *lastLine_ + period_ : 0;
    }

    std::uint64_t heldBack() const { return held_; }

private:
    double period_;
    std::optional<double> lastLine_;
    std::uint64_t held_ = 0;
};

} // namespace orvo
