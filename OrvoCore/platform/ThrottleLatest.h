#pragma once

#include "platform/Scheduler.h"

#include <functional>

namespace orvo {

// Passes a burst of triggers on at most once per interval: the first at once, then, when more came
// during the interval, one more at its end (standing for the latest). Runs on the main scheduler.
class ThrottleLatest {
public:
    ThrottleLatest(double intervalSeconds, std::function<void()> deliver)
        : interval_(intervalSeconds), deliver_(std::move(deliver))
    {
    }
    ~ThrottleLatest() { window_.cancel(); }
    ThrottleLatest(const ThrottleLatest&) = delete;
    ThrottleLatest& operator=(const ThrottleLatest&) = delete;

    void trigger()
    {
        if (windowOpen_) {
            pending_ = true;
            return;
        }
        open();
        deliver_();
    }
    void cancel()
    {
        window_.cancel();
        windowOpen_ = false;
        pending_ = false;
    }

private:
    void open()
    {
        windowOpen_ = true;
        window_ = Scheduler::main().after(interval_, [this] {
            windowOpen_ = false;
            if (!pending_)
                return;
            pending_ = false;
            open();
            deliver_();
        });
    }

    double interval_;
    std::function<void()> deliver_;
    ScheduledWork window_;
    bool windowOpen_ = false;
    bool pending_ = false;
};

} // namespace orvo
