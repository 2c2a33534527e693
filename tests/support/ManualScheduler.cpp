/*
 * Runs scheduled work on a clock that the test moves by hand, and serves as the main scheduler
 * while it lives. Work waits in a queue keyed by due time and then sequence number, so work due at
 * the same time runs in the order it was scheduled. advance() runs what falls due; stall() only
 * moves the clock. `lock_` guards the queue, and is released while work runs.
 */
#include "support/ManualScheduler.h"

#include "support/EventPump.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>

namespace orvo::test {

ManualScheduler::ManualScheduler(Date wallStart) : wallStart_(wallStart)
{
    previous_ = &Scheduler::main();
    Scheduler::setMain(this);
}

ManualScheduler::~ManualScheduler()
{
    // If another scheduler has been installed since, it stays in place.
    if (&Scheduler::main() == this)
        Scheduler::setMain(previous_ == this ? nullptr : previous_);
}

double ManualScheduler::now() const
{
    std::lock_guard guard(lock_);
    return now_;
}

void ManualScheduler::post(std::function<void()> fn) { after(0, std::move(fn)); }

ScheduledWork ManualScheduler::after(double delaySeconds, std::function<void()> fn, double toleranceSeconds)
{
    auto cancelled = std::make_shared<bool>(false);
    std::lock_guard guard(lock_);
    // A negative delay counts as 0, so work is never queued before the present time.
    queue_.emplace(Key{now_ + std::max(0.0, delaySeconds), sequence_++}, Item{std::move(fn), cancelled, 0, toleranceSeconds});
    return ScheduledWork(cancelled);
}

ScheduledWork ManualScheduler::every(double intervalSeconds, std::function<void()> fn, double toleranceSeconds)
{
    auto cancelled = std::make_shared<bool>(false);
    // The lower bound keeps a repeating timer of interval 0 from falling due at the same instant
    // forever, which would trap advance() in its loop.
    const double interval = std::max(1e-6, intervalSeconds);
    std::lock_guard guard(lock_);
    queue_.emplace(Key{now_ + interval, sequence_++}, Item{std::move(fn), cancelled, interval, toleranceSeconds});
    return ScheduledWork(cancelled);
}

void ManualScheduler::advance(double seconds)
{
    std::unique_lock guard(lock_);
    const double target = now_ + std::max(0.0, seconds);
    while (!queue_.empty()) {
        auto it = queue_.begin();
        // The slack absorbs rounding: ten steps of 0.1 add up to slightly less than 1, and work
        // due at 1 must still run.
        if (std::get<0>(it->first) > target + 1e-9)
            break;
        Item item = std::move(it->second);
        // Work can be overdue after a stall, and the clock must not go back to its due time.
        now_ = std::max(now_.load(), std::get<0>(it->first));
        queue_.erase(it);
        if (*item.cancelled)
            continue;
        // Queued again before it runs, with the same cancel flag, so work that cancels itself
        // stops the next run. The interval counts from now_: after stall(5), a timer of 1 second
        // runs once at 5 and next at 6, without catching up.
        if (item.interval > 0)
            queue_.emplace(Key{now_ + item.interval, sequence_++}, Item{item.fn, item.cancelled, item.interval, item.tolerance});
        else
            *item.cancelled = true; // one-shot work counts as done
        // The work may schedule more, from this thread or another.
        guard.unlock();
        item.fn();
        guard.lock();
    }
    now_ = target;
}

void ManualScheduler::stall(double seconds)
{
    std::lock_guard guard(lock_);
    // Overdue work stays queued until the next advance(); advance(0) is enough to run it.
    now_ = now_ + std::max(0.0, seconds);
}

std::size_t ManualScheduler::pendingCount() const
{
    std::lock_guard guard(lock_);
    // Cancelled work stays in the queue until its due time is reached, so it has to be left out of
    // the count.
    return std::size_t(std::count_if(queue_.begin(), queue_.end(), [](const auto& e) { return !*e.second.cancelled; }));
}

std::vector<ManualScheduler::Work> ManualScheduler::pending() const
{
    std::vector<Work> work;
    std::lock_guard guard(lock_);
    for (const auto& [key, item] : queue_)
        if (!*item.cancelled)
            work.push_back({std::get<0>(key), item.interval, item.tolerance});
    return work;
}

std::vector<std::pair<double, double>> ManualScheduler::repeatingTimers() const
{
    std::vector<std::pair<double, double>> timers;
    for (const Work& w : pending())
        if (w.interval > 0)
            timers.emplace_back(w.interval, w.tolerance);
    return timers;
}

bool pumpUntil(ManualScheduler& scheduler, const std::function<bool()>& done) { return runEventsWithin(5, scheduler, done); }

} // namespace orvo::test
