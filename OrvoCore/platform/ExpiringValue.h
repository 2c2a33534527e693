#pragma once

#include "platform/Scheduler.h"

#include <optional>
#include <utility>

namespace orvo {

// A reading that is taken again once it is `lifetime` seconds old on the monotonic clock (by
// default the main scheduler's, read at each call). It has no lock of its own: its owner guards it.
template <typename T>
class ExpiringValue {
public:
    explicit ExpiringValue(double lifetime) : lifetime_(lifetime) {}

    // The stored reading while it is younger than the lifetime; else a new one from measure(),
    // stored as taken at `now`.
    template <typename Measure>
    T get(Measure&& measure, double now = Scheduler::main().now())
    {
        if (stored_ && now - stored_->takenAt < lifetime_)
            return stored_->value;
        T value = std::forward<Measure>(measure)();
        stored_ = Stored{now, value};
        return value;
    }

    void reset() { stored_.reset(); }

private:
    struct Stored {
        double takenAt;
        T value;
    };
    double lifetime_;
    std::optional<Stored> stored_;
};

} // namespace orvo
