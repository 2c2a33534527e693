#pragma once

#include "platform/Scheduler.h"

#include <QElapsedTimer>
#include <Qt>

#include <memory>

namespace orvo {

// Production scheduler: QTimer on the thread's Qt event loop.
class QtScheduler final : public Scheduler {
public:
    QtScheduler();
    double now() const override;
    Date wallNow() const override;
    void post(std::function<void()> fn) override;
    ScheduledWork after(double delaySeconds, std::function<void()> fn, double toleranceSeconds = 0) override;
    ScheduledWork every(double intervalSeconds, std::function<void()> fn, double toleranceSeconds = 0) override;
    // Through a timer that the kernel cancels when the clock is set: no wake-up otherwise.
    Subscription onWallClockSet(std::function<void()> fn) override;

    // The coarsest timer type whose slack fits inside the tolerance.
    static Qt::TimerType timerTypeFor(double intervalSeconds, double toleranceSeconds);

private:
    struct Slack;
    struct ClockWatch;
    ScheduledWork everyJoiningWakeups(double intervalSeconds, std::function<void()> fn, double toleranceSeconds);
    QElapsedTimer clock_;
    // Shared with the timers, which may outlive the scheduler of a test.
    std::shared_ptr<Slack> slack_;
    std::shared_ptr<ClockWatch> clockWatch_;
};

} // namespace orvo
