#pragma once

#include "platform/Scheduler.h"

#include <QElapsedTimer>

namespace orvo {

// Production scheduler: QTimer on the thread's Qt event loop.
class QtScheduler final : public Scheduler {
public:
    QtScheduler();
    double now() const override;
    Date wallNow() const override;
    void post(std::function<void()> fn) override;
    ScheduledWork after(double delaySeconds, std::function<void()> fn) override;
    ScheduledWork every(double intervalSeconds, std::function<void()> fn) override;

private:
    QElapsedTimer clock_;
};

} // namespace orvo
