#pragma once

#include "platform/Date.h"
#include "platform/Signal.h"

#include <QString>

#include <functional>
#include <memory>
#include <utility>

namespace orvo {

// Handle of a scheduled piece of work. Copies share the work; dropping every handle does not cancel it.
class ScheduledWork {
public:
    ScheduledWork() = default;
    explicit ScheduledWork(std::shared_ptr<bool> cancelled) : cancelled_(std::move(cancelled)) {}
    // release runs once, at the first cancel, so a scheduler can disarm its timer: a cancelled
    // timer left armed would still wake the process when it comes due.
    ScheduledWork(std::shared_ptr<bool> cancelled, std::function<void()> release)
        : cancelled_(std::move(cancelled)), release_(std::make_shared<std::function<void()>>(std::move(release))) {}
    void cancel()
    {
        if (cancelled_)
            *cancelled_ = true;
        if (release_ && *release_)
            std::exchange(*release_, nullptr)();
    }
    bool isCancelled() const { return !cancelled_ || *cancelled_; }
    explicit operator bool() const { return cancelled_ != nullptr; }

private:
    std::shared_ptr<bool> cancelled_;
    std::shared_ptr<std::function<void()>> release_;
};

// All time goes through here: monotonic time for durations, wall time for display, storage and
// calendar rules, and deferred work on the main thread. Tests install a ManualScheduler.
class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Monotonic seconds from an arbitrary origin.
    virtual double now() const = 0;
    virtual Date wallNow() const = 0;

    // Runs fn on the main thread after the current work, in posting order.
    virtual void post(std::function<void()> fn) = 0;
    // Runs fn once, delay seconds from now, unless cancelled first. The tolerance is how far the
    // system may move it, so that it runs with other wakeups; 0 asks for precision.
    virtual ScheduledWork after(double delaySeconds, std::function<void()> fn, double toleranceSeconds = 0) = 0;
    // Runs fn every interval seconds until cancelled, each run within the tolerance of its time.
    virtual ScheduledWork every(double intervalSeconds, std::function<void()> fn, double toleranceSeconds = 0) = 0;
    // Calls fn on the main thread each time the wall clock is set (stepped back or forward) rather
    // than running on; none where the scheduler cannot tell.
    virtual Subscription onWallClockSet(std::function<void()> fn)
    {
        (void)fn;
        return {};
    }

    // The process-wide scheduler: the Qt one unless a test installed another.
    static Scheduler& main();
    static void setMain(Scheduler* scheduler);
};

} // namespace orvo
