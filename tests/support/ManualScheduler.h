#pragma once

#include "platform/Scheduler.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

namespace orvo::test {

// Virtual time: nothing runs until advance() moves the clock; due work runs in time order, work
// due at the same moment in the order it was scheduled, always on time (a tolerance is recorded,
// never used). Installs itself as the main scheduler. Like the real one, it takes posts and
// timers from any thread (background work posts its results); the work runs in advance(), on the
// thread that calls it.
class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(Date wallStart = Date::fromSecondsSinceReferenceDate(800000000.0));
    ~ManualScheduler() override;

    double now() const override;
    Date wallNow() const override { return wallStart_.addingSeconds(now()); }
    void post(std::function<void()> fn) override;
    ScheduledWork after(double delaySeconds, std::function<void()> fn, double toleranceSeconds = 0) override;
    ScheduledWork every(double intervalSeconds, std::function<void()> fn, double toleranceSeconds = 0) override;

    // Moves the clock forward, running everything that falls due on the way (also work scheduled
    // by that work), then sets the clock to now + seconds.
    void advance(double seconds);
    // Runs work due now (posted work included), without moving the clock.
    void runPending() { advance(0); }
    // Moves the clock forward and runs nothing: what fell due meanwhile runs late, at the next
    // advance(), as in a program the machine stopped for that long.
    void stall(double seconds);
    void setWallStart(Date d) { wallStart_ = d; }

    std::size_t pendingCount() const;

    // Work as it was scheduled: when it is due next, its repeat interval (0: runs once) and tolerance.
    struct Work {
        double due;
        double interval;
        double tolerance;
        bool operator==(const Work&) const = default;
    };
    // The work not yet run or cancelled, in the order it falls due.
    std::vector<Work> pending() const;
    // The repeating timers among it, as (interval, tolerance).
    std::vector<std::pair<double, double>> repeatingTimers() const;

private:
    struct Item {
        std::function<void()> fn;
        std::shared_ptr<bool> cancelled;
        double interval;
        double tolerance;
    };
    using Key = std::tuple<double, std::uint64_t>;
    mutable std::mutex lock_; // guards the queue, the clock and the sequence
    std::map<Key, Item> queue_;
    // Read by worker threads too (caches that age by this clock); moved only by the test's thread.
    std::atomic<double> now_ = 0;
    std::uint64_t sequence_ = 0;
    Date wallStart_;
    Scheduler* previous_ = nullptr;
};

// Bus traffic is real I/O: pumps the event loop and runs what it posted on `scheduler`, until
// `done` or 5 s pass.
bool pumpUntil(ManualScheduler& scheduler, const std::function<bool()>& done);

} // namespace orvo::test
