#pragma once

#include "platform/Scheduler.h"

#include <functional>

namespace orvo {

// Attempts to reach a server again after a pause on the main Scheduler that doubles from the first
// to the longest; succeeded() starts the next outage from the first pause again. A pending attempt
// is cancelled when the object goes.
class RetryBackoff {
public:
    RetryBackoff(double firstDelay, double longestDelay) : first_(firstDelay), longest_(longestDelay), delay_(firstDelay) {}
    ~RetryBackoff() { work_.cancel(); }
    RetryBackoff(const RetryBackoff&) = delete;
    RetryBackoff& operator=(const RetryBackoff&) = delete;

    // Runs the attempt after the current pause, in place of any attempt still waiting.
    void schedule(std::function<void()> attempt);
    void succeeded() { delay_ = first_; }
    void cancel() { work_.cancel(); }

private:
    double first_;
    double longest_;
    double delay_;
    ScheduledWork work_;
};

} // namespace orvo
