#include "platform/QtScheduler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include <cmath>

namespace orvo {

namespace {

int toMilliseconds(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    return int(std::min(seconds * 1000.0, double(std::numeric_limits<int>::max())));
}

Scheduler*& installedScheduler()
{
    static Scheduler* scheduler = nullptr;
    return scheduler;
}

} // namespace

Scheduler& Scheduler::main()
{
    if (Scheduler* s = installedScheduler())
        return *s;
    static QtScheduler qtScheduler;
    return qtScheduler;
}

void Scheduler::setMain(Scheduler* scheduler) { installedScheduler() = scheduler; }

QtScheduler::QtScheduler() { clock_.start(); }

double QtScheduler::now() const { return double(clock_.nsecsElapsed()) / 1e9; }

Date QtScheduler::wallNow() const { return Date::fromQDateTime(QDateTime::currentDateTimeUtc()); }

void QtScheduler::post(std::function<void()> fn)
{
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(fn));
}

ScheduledWork QtScheduler::after(double delaySeconds, std::function<void()> fn)
{
    auto cancelled = std::make_shared<bool>(false);
    QTimer::singleShot(toMilliseconds(delaySeconds), QCoreApplication::instance(), [cancelled, fn = std::move(fn)] {
        if (!*cancelled) {
            *cancelled = true;
            fn();
        }
    });
    return ScheduledWork(cancelled);
}

ScheduledWork QtScheduler::every(double intervalSeconds, std::function<void()> fn)
{
    auto cancelled = std::make_shared<bool>(false);
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(std::max(1, toMilliseconds(intervalSeconds)));
    QObject::connect(timer, &QTimer::timeout, timer, [timer, cancelled, fn = std::move(fn)] {
        if (*cancelled) {
            timer->deleteLater();
            return;
        }
        fn();
    });
    timer->start();
    return ScheduledWork(cancelled);
}

} // namespace orvo
