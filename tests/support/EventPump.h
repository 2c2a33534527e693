#pragma once

// The one way a test waits for what arrives through real I/O (a bus, a server, a child process, a
// file watch, a window's frame): the event loop runs in short turns until the condition holds, and
// the answer is false once `seconds` of real time passed without it. The time only bounds a wait on
// a machine that never delivers; the condition is the event the test needs, and no test asserts a
// time. Header-only, so that the Qt Quick tests' render helper waits the same way.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace orvo::test {

inline bool runEventsWithin(double seconds, const std::function<bool()>& condition)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > qint64(seconds * 1000))
            return false;
        // A turn runs the loop for 20 ms, deferred deletions included.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The same, with a manual scheduler's due work run at every turn (its virtual time stands still).
template <typename ManualSchedulerType>
bool runEventsWithin(double seconds, ManualSchedulerType& scheduler, const std::function<bool()>& condition)
{
    return runEventsWithin(seconds, [&] {
        scheduler.runPending();
        return condition();
    });
}

// The same counted in turns of 50 ms of real time.
inline bool runEventsUntil(const std::function<bool()>& condition, int rounds = 600) { return runEventsWithin(rounds * 0.05, condition); }

} // namespace orvo::test
