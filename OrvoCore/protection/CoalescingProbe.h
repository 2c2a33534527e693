#pragma once

#include "platform/Scheduler.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <utility>
#include <vector>

namespace orvo {

// Gathers the requests that arrive within a coalescing delay into one batch for Derived::measure,
// a coroutine that answers them and then calls flushDone(). Requests that arrive while a batch is
// measured wait for the next one, which starts when that one is done. Held by shared pointer, so a
// measurement in flight outlives its owner. Main thread only.
template <typename Derived, typename Request>
class CoalescingProbe : public std::enable_shared_from_this<Derived> {
protected:
    explicit CoalescingProbe(double coalescingDelay) : coalescingDelay_(coalescingDelay) {}

    void enqueue(Request request)
    {
        pending_.push_back(std::move(request));
        if (!flushScheduled_)
            scheduleFlush();
    }

    std::vector<Request> takePending() { return std::exchange(pending_, {}); }

    void flushDone()
    {
        flushScheduled_ = false;
        if (!pending_.empty())
            scheduleFlush();
    }

private:
    void scheduleFlush()
    {
        flushScheduled_ = true;
        Scheduler::main().after(coalescingDelay_, [self = this->shared_from_this()] {
            std::vector<Request> batch = self->takePending();
            if (batch.empty()) {
                self->flushScheduled_ = false;
                return;
            }
            // Not awaited: the measurement runs on its own and answers its requests.
            auto measuring = Derived::measure(self, std::move(batch));
        });
    }

    double coalescingDelay_;
    std::vector<Request> pending_;
    bool flushScheduled_ = false;
};

} // namespace orvo
