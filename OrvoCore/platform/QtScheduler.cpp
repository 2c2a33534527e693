#include "platform/QtScheduler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QThread>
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

// Qt moves a coarse timer by up to 5 % of its interval, either way, to fire it with others. A very
// coarse one keeps whole seconds: its interval is rounded to the nearest second and its firings fall
// on whole seconds, so it may move by up to a second; below a second that rounding is no longer
// slack but a different interval. Anything finer is a precise timer.
Qt::TimerType QtScheduler::timerTypeFor(double intervalSeconds, double toleranceSeconds)
{
    const long long interval = toMilliseconds(intervalSeconds);
    const long long tolerance = toMilliseconds(toleranceSeconds);
    if (interval >= 1000 && tolerance >= 1000)
        return Qt::VeryCoarseTimer;
    if (tolerance > 0 && tolerance * 20 >= interval)
        return Qt::CoarseTimer;
    return Qt::PreciseTimer;
}

namespace {

// Stops and frees the timer of cancelled work, on the timer's own thread.
std::function<void()> releaserOf(QTimer* timer)
{
    return [guarded = QPointer<QTimer>(timer)] {
        if (QTimer* t = guarded.data())
            QMetaObject::invokeMethod(t, [t] {
                t->stop();
                t->deleteLater();
            });
    };
}

} // namespace

ScheduledWork QtScheduler::after(double delaySeconds, std::function<void()> fn, double toleranceSeconds)
{
    auto cancelled = std::make_shared<bool>(false);
    QCoreApplication* app = QCoreApplication::instance();
    // Work due at once, asked for from another thread or before the application exists, is queued
    // as it always was: no armed timer is left to wake anyone after a cancel.
    if (!app || toMilliseconds(delaySeconds) == 0 || QThread::currentThread() != app->thread()) {
        QTimer::singleShot(toMilliseconds(delaySeconds), timerTypeFor(delaySeconds, toleranceSeconds), app,
                           [cancelled, fn = std::move(fn)] {
                               if (!*cancelled) {
                                   *cancelled = true;
                                   fn();
                               }
                           });
        return ScheduledWork(cancelled);
    }
    auto* timer = new QTimer(app);
    timer->setSingleShot(true);
    timer->setInterval(toMilliseconds(delaySeconds));
    timer->setTimerType(timerTypeFor(delaySeconds, toleranceSeconds));
    QObject::connect(timer, &QTimer::timeout, timer, [timer, cancelled, fn = std::move(fn)] {
        timer->deleteLater();
        if (!*cancelled) {
            *cancelled = true;
            fn();
        }
    });
    timer->start();
    return ScheduledWork(cancelled, releaserOf(timer));
}

ScheduledWork QtScheduler::every(double intervalSeconds, std::function<void()> fn, double toleranceSeconds)
{
    auto cancelled = std::make_shared<bool>(false);
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(std::max(1, toMilliseconds(intervalSeconds)));
    timer->setTimerType(timerTypeFor(intervalSeconds, toleranceSeconds));
    QObject::connect(timer, &QTimer::timeout, timer, [timer, cancelled, fn = std::move(fn)] {
        if (*cancelled) {
            timer->deleteLater();
            return;
        }
        fn();
    });
    timer->start();
    return ScheduledWork(cancelled, releaserOf(timer));
}

} // namespace orvo
