#pragma once

#include "platform/Scheduler.h"

#include <functional>
#include <map>
#include <memory>
#include <tuple>

namespace orvo::test {

// Virtual time: nothing runs until advance() moves the clock; due work runs in time order, work
// due at the same moment in the order it was scheduled. Installs itself as the main scheduler.
class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(Date wallStart = Date::fromSecondsSinceReferenceDate(800000000.0));
    ~ManualScheduler() override;

    double now() const override { return now_; }
    Date wallNow() const override { return wallStart_.addingSeconds(now_); }
    void post(std::function<void()> fn) override;
    ScheduledWork after(double delaySeconds, std::function<void()> fn) override;
    ScheduledWork every(double intervalSeconds, std::function<void()> fn) override;

    // Moves the clock forward, running everything that falls due on the way (also work scheduled
    // by that work), then sets the clock to now + seconds.
    void advance(double seconds);
    // Runs work due now (posted work included), without moving the clock.
    void runPending() { advance(0); }
    void setWallStart(Date d) { wallStart_ = d; }
    std::size_t pendingCount() const;

private:
    struct Item {
        std::function<void()> fn;
        std::shared_ptr<bool> cancelled;
        double interval;
    };
    using Key = std::tuple<double, std::uint64_t>;
    std::map<Key, Item> queue_;
    double now_ = 0;
    std::uint64_t sequence_ = 0;
    Date wallStart_;
    Scheduler* previous_ = nullptr;
};

} // namespace orvo::test
