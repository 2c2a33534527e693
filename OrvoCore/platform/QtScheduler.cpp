#include "platform/QtScheduler.h"

#include "platform/SlackWakeups.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <tuple>
#include <utility>

#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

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

// A stand-in for a system clock stepped by days, for tests that run the program itself: the
// seconds written in the file ORVO_CLOCK_OFFSET_FILE names are added to the wall clock, read again
// whenever the file changes. Without the variable the wall clock is the system's.
double wallClockOffset()
{
    static const QByteArray path = qgetenv("ORVO_CLOCK_OFFSET_FILE");
    if (path.isEmpty())
        return 0;
    static std::mutex lock;
    static std::tuple<std::int64_t, std::int64_t, std::int64_t, std::uint64_t> seen{-1, -1, -1, 0};
    static double offset = 0;
    const std::lock_guard guard(lock);
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        return offset = 0;
    const auto identity = std::tuple(std::int64_t(info.st_mtim.tv_sec), std::int64_t(info.st_mtim.tv_nsec), std::int64_t(info.st_size),
                                     std::uint64_t(info.st_ino));
    if (std::exchange(seen, identity) != identity) {
        QFile file(QFile::decodeName(path));
        bool ok = false;
        const double read = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toDouble(&ok) : 0;
        offset = ok && std::isfinite(read) ? read : 0;
    }
    return offset;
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

struct QtScheduler::Slack {
    SlackWakeups wakeups;
};

// A timer set years ahead on the wall clock, which the kernel cancels when the clock is set: its
// descriptor turns readable then, and the timer is set again.
struct QtScheduler::ClockWatch {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    // The stand-in clock's file, when there is one: a new offset sets the clock too.
    std::unique_ptr<QFileSystemWatcher> offsetWatch;
    double offset = 0;
    Signal<> set;

    bool arm()
    {
        itimerspec spec {};
        if (::clock_gettime(CLOCK_REALTIME, &spec.it_value) != 0)
            return false;
        spec.it_value.tv_sec += 10 * 365 * 24 * 3600;
        return ::timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
    }
    ~ClockWatch()
    {
        notifier.reset();
        if (fd >= 0)
            ::close(fd);
    }
};

Subscription QtScheduler::onWallClockSet(std::function<void()> fn)
{
    if (!clockWatch_) {
        auto watch = std::make_shared<ClockWatch>();
        watch->fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (watch->fd < 0 || !watch->arm() || !QCoreApplication::instance())
            return {};
        watch->notifier = std::make_unique<QSocketNotifier>(watch->fd, QSocketNotifier::Read);
        QObject::connect(watch->notifier.get(), &QSocketNotifier::activated, watch->notifier.get(), [raw = watch.get()] {
            std::uint64_t expirations = 0;
            // ECANCELED: the clock was set. The timer is set again for the next time.
            const bool cancelled = ::read(raw->fd, &expirations, sizeof expirations) < 0 && errno == ECANCELED;
            raw->arm();
            if (cancelled)
                raw->set.emit();
        });
        if (const QString offsetFile = qEnvironmentVariable("ORVO_CLOCK_OFFSET_FILE"); !offsetFile.isEmpty()) {
            watch->offset = wallClockOffset();
            watch->offsetWatch = std::make_unique<QFileSystemWatcher>(QStringList{QFileInfo(offsetFile).absolutePath()});
            QObject::connect(watch->offsetWatch.get(), &QFileSystemWatcher::directoryChanged, watch->offsetWatch.get(), [raw = watch.get()] {
                if (const double offset = wallClockOffset(); offset != std::exchange(raw->offset, offset))
                    raw->set.emit();
            });
        }
        clockWatch_ = std::move(watch);
    }
    return clockWatch_->set.subscribe(std::move(fn));
}

QtScheduler::QtScheduler() : slack_(std::make_shared<Slack>()) { clock_.start(); }

double QtScheduler::now() const { return double(clock_.nsecsElapsed()) / 1e9; }

Date QtScheduler::wallNow() const { return Date::fromQDateTime(QDateTime::currentDateTimeUtc()).addingSeconds(wallClockOffset()); }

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

// Milliseconds of the monotonic clock, the one Qt's coarse timers round to whole seconds of.
std::int64_t monotonicMs()
{
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

// Timers on the main thread that may be moved wake together (see SlackWakeups): those of a second
// or more, and work due sooner that may wait a second.
bool joinsWakeups(double intervalSeconds, double toleranceSeconds, bool repeats)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return false;
    if (!repeats && toMilliseconds(toleranceSeconds) >= 1000)
        return true;
    return toMilliseconds(intervalSeconds) >= 1000 && QtScheduler::timerTypeFor(intervalSeconds, toleranceSeconds) != Qt::PreciseTimer;
}

int untilMs(std::int64_t dueMs)
{
    return int(std::clamp<std::int64_t>(dueMs - monotonicMs(), 0, std::numeric_limits<int>::max()));
}

// Starts a joined timer for its wake-up. On a whole second it is a coarse timer, which Qt puts on
// that second to the nanosecond, as it does every other timer of the second there: so they all run
// in one pass of the event loop. (A very coarse timer would round the wait to whole seconds and
// could run up to a second early.) Elsewhere it keeps its moment.
Qt::TimerType joinedTimerType(std::int64_t dueMs) { return dueMs % 1000 == 0 ? Qt::CoarseTimer : Qt::PreciseTimer; }

void startFor(QTimer* timer, std::int64_t dueMs)
{
    timer->setTimerType(joinedTimerType(dueMs));
    timer->start(untilMs(dueMs));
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
    std::uint64_t wakeup = 0;
    if (joinsWakeups(delaySeconds, toleranceSeconds, false)) {
        const QPointer<QTimer> guarded(timer);
        const auto armed = slack_->wakeups.arm(monotonicMs() + toMilliseconds(delaySeconds), toMilliseconds(toleranceSeconds),
                                               [guarded](std::int64_t dueMs) {
                                                   if (QTimer* t = guarded.data())
                                                       startFor(t, dueMs);
                                               });
        wakeup = armed.id;
        timer->setInterval(untilMs(armed.dueMs));
        timer->setTimerType(joinedTimerType(armed.dueMs));
    }
    const std::weak_ptr<Slack> slack = slack_;
    const auto leave = [slack, wakeup] {
        if (auto s = slack.lock(); s && wakeup)
            s->wakeups.disarm(wakeup);
    };
    QObject::connect(timer, &QTimer::timeout, timer, [timer, cancelled, leave, fn = std::move(fn)] {
        timer->deleteLater();
        leave();
        if (!*cancelled) {
            *cancelled = true;
            fn();
        }
    });
    timer->start();
    auto release = releaserOf(timer);
    return ScheduledWork(cancelled, [leave, release] {
        leave();
        release();
    });
}

ScheduledWork QtScheduler::every(double intervalSeconds, std::function<void()> fn, double toleranceSeconds)
{
    if (joinsWakeups(intervalSeconds, toleranceSeconds, true))
        return everyJoiningWakeups(intervalSeconds, std::move(fn), toleranceSeconds);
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

// A repeating timer whose every run is armed afresh, so that each may join the wake-ups due near
// it, each within the tolerance of its time. With a second of slack or more, runs keep to the grid
// of the first one; with less, each run's time is an interval after the last run, so that the
// runs may step onto the whole seconds.
ScheduledWork QtScheduler::everyJoiningWakeups(double intervalSeconds, std::function<void()> fn, double toleranceSeconds)
{
    struct Beat {
        std::int64_t idealMs = 0;
        std::int64_t dueMs = 0;
        std::uint64_t wakeup = 0;
    };
    auto cancelled = std::make_shared<bool>(false);
    auto beat = std::make_shared<Beat>();
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    const std::int64_t interval = toMilliseconds(intervalSeconds);
    const std::int64_t tolerance = toMilliseconds(toleranceSeconds);
    const std::weak_ptr<Slack> slack = slack_;
    const QPointer<QTimer> guarded(timer);
    const auto leave = [slack, beat] {
        if (auto s = slack.lock(); s && beat->wakeup)
            s->wakeups.disarm(std::exchange(beat->wakeup, 0));
    };
    const auto arm = [slack, beat, guarded, tolerance](std::int64_t idealMs) {
        auto s = slack.lock();
        QTimer* t = guarded.data();
        if (!s || !t)
            return;
        beat->idealMs = idealMs;
        const auto armed = s->wakeups.arm(idealMs, tolerance, [guarded, beat](std::int64_t dueMs) {
            beat->dueMs = dueMs;
            if (QTimer* moved = guarded.data())
                startFor(moved, dueMs);
        });
        beat->wakeup = armed.id;
        beat->dueMs = armed.dueMs;
        startFor(t, armed.dueMs);
    };
    const bool keepsGrid = tolerance >= 1000;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, cancelled, beat, leave, arm, interval, keepsGrid, fn = std::move(fn)] {
        leave();
        if (*cancelled) {
            timer->deleteLater();
            return;
        }
        fn();
        if (*cancelled)
            return;
        // After a stall (a stopped process, a long run) the grid starts again from now.
        const std::int64_t now = monotonicMs();
        const std::int64_t next = (keepsGrid ? beat->idealMs : beat->dueMs) + interval;
        arm(next > now ? next : now + interval);
    });
    arm(monotonicMs() + interval);
    auto release = releaserOf(timer);
    return ScheduledWork(cancelled, [leave, release] {
        leave();
        release();
    });
}

} // namespace orvo
