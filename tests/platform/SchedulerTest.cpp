#include "platform/QtScheduler.h"
#include "support/ManualScheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace orvo;
using orvo::test::ManualScheduler;

TEST(ManualScheduler, InstallsItselfAndRestoresThePreviousScheduler)
{
    Scheduler* before = &Scheduler::main();
    {
        ManualScheduler outer;
        EXPECT_EQ(&Scheduler::main(), &outer);
        {
            ManualScheduler inner;
            EXPECT_EQ(&Scheduler::main(), &inner);
        }
        EXPECT_EQ(&Scheduler::main(), &outer);
    }
    EXPECT_EQ(&Scheduler::main(), before);
}

TEST(ManualScheduler, RunsDueWorkInTimeOrderThenSchedulingOrder)
{
    ManualScheduler s;
    std::vector<std::string> trace;
    s.after(2, [&] { trace.push_back("b@2"); });
    s.after(1, [&] { trace.push_back("a@1"); });
    s.after(2, [&] { trace.push_back("c@2"); });
    s.post([&] { trace.push_back("posted"); });
    s.after(-5, [&] { trace.push_back("negative delay runs now"); });
    s.after(3, [&] { trace.push_back("d@3"); });

    EXPECT_TRUE(trace.empty()) << "nothing runs before the clock moves";
    s.runPending();
    EXPECT_EQ(trace, (std::vector<std::string>{"posted", "negative delay runs now"}));
    s.advance(2);
    EXPECT_EQ(trace, (std::vector<std::string>{"posted", "negative delay runs now", "a@1", "b@2", "c@2"}));
    EXPECT_DOUBLE_EQ(s.now(), 2.0);
    EXPECT_EQ(s.pendingCount(), 1u);
}

TEST(ManualScheduler, ClockReadsTheDueTimeWhileWorkRunsAndWorkItSchedulesRunsInTheSameAdvance)
{
    ManualScheduler s(Date::fromSecondsSinceReferenceDate(1000));
    std::vector<double> seen;
    s.after(1.5, [&] {
        seen.push_back(s.now());
        EXPECT_EQ(s.wallNow(), Date::fromSecondsSinceReferenceDate(1001.5));
        s.after(1, [&] { seen.push_back(s.now()); });  // due at 2.5, inside the advance
        s.after(10, [&] { seen.push_back(s.now()); }); // due at 11.5, outside
    });
    s.advance(5);
    EXPECT_EQ(seen, (std::vector<double>{1.5, 2.5}));
    EXPECT_DOUBLE_EQ(s.now(), 5.0);
    EXPECT_EQ(s.wallNow(), Date::fromSecondsSinceReferenceDate(1005));
}

TEST(ManualScheduler, CancelledWorkNeverRunsAndDoneWorkReadsAsCancelled)
{
    ManualScheduler s;
    int runs = 0;
    ScheduledWork cancelled = s.after(1, [&] { ++runs; });
    ScheduledWork kept = s.after(1, [&] { ++runs; });
    ScheduledWork copy = cancelled;
    copy.cancel();
    EXPECT_TRUE(cancelled.isCancelled());
    EXPECT_FALSE(kept.isCancelled());
    s.advance(1);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(kept.isCancelled()) << "one-shot work counts as done once it ran";
    EXPECT_EQ(s.pendingCount(), 0u);

    // Dropping every handle does not cancel.
    s.after(1, [&] { ++runs; });
    s.advance(1);
    EXPECT_EQ(runs, 2);

    ScheduledWork empty;
    EXPECT_FALSE(bool(empty));
    EXPECT_TRUE(empty.isCancelled());
    empty.cancel(); // harmless
}

TEST(ManualScheduler, EveryRepeatsUntilCancelledAlsoFromInside)
{
    ManualScheduler s;
    std::vector<double> ticks;
    ScheduledWork work;
    work = s.every(10, [&] {
        ticks.push_back(s.now());
        if (ticks.size() == 3)
            work.cancel();
    });
    s.advance(25);
    EXPECT_EQ(ticks, (std::vector<double>{10, 20}));
    s.advance(100);
    EXPECT_EQ(ticks, (std::vector<double>{10, 20, 30}));
    EXPECT_EQ(s.pendingCount(), 0u);

    // A repeating timer interleaves with one-shot work by due time.
    std::vector<std::string> trace;
    ScheduledWork repeating = s.every(1, [&] { trace.push_back("tick"); });
    s.after(1.5, [&] { trace.push_back("once"); });
    s.advance(3);
    repeating.cancel();
    EXPECT_EQ(trace, (std::vector<std::string>{"tick", "once", "tick", "tick"}));
}

TEST(ManualScheduler, RecordsTheToleranceOfEachPieceOfWork)
{
    using Work = ManualScheduler::Work;
    ManualScheduler s;
    s.after(2, [] {}, 0.5);
    s.every(10, [] {}, 2);
    s.after(1, [] {});
    EXPECT_EQ(s.pending(), (std::vector<Work>{{1, 0, 0}, {2, 0, 0.5}, {10, 10, 2}}));
    s.advance(10);
    EXPECT_EQ(s.pending(), (std::vector<Work>{{20, 10, 2}})) << "a repeating timer keeps its tolerance";
    EXPECT_EQ(s.repeatingTimers(), (std::vector<std::pair<double, double>>{{10, 2}}));
}

TEST(QtScheduler, TimerTypeIsTheCoarsestWhoseSlackFitsInsideTheTolerance)
{
    struct Case {
        double interval;
        double tolerance;
        Qt::TimerType expected;
        const char* what;
    };
    const Case cases[] = {
        {5, 0, Qt::PreciseTimer, "no tolerance"},
        {3, 0.6, Qt::CoarseTimer, "20 %, more than the 5 % a coarse timer moves"},
        {3, 0.15, Qt::CoarseTimer, "exactly 5 %"},
        {3, 0.14, Qt::PreciseTimer, "under 5 %"},
        {1, 0.2, Qt::CoarseTimer, "20 % of a second is no whole second"},
        {30, 6, Qt::VeryCoarseTimer, "whole seconds fit"},
        {5, 1, Qt::VeryCoarseTimer, "exactly a second"},
        {30, 1.2, Qt::VeryCoarseTimer, "a second fits though 5 % (1.5 s) does not"},
        {60, 0.9, Qt::PreciseTimer, "under a second and under 5 %"},
        {0.5, 2, Qt::CoarseTimer, "below a second whole-second rounding would change the interval"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QtScheduler::timerTypeFor(c.interval, c.tolerance), c.expected) << c.what;
}

TEST(QtScheduler, RepeatingTimersAreArmedWithTheirType)
{
    QtScheduler s;
    QObject* app = QCoreApplication::instance();
    const auto before = app->findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
    std::vector<ScheduledWork> work = {s.every(3, [] {}, 0.6), s.every(30, [] {}, 6), s.every(5, [] {})};
    std::map<int, Qt::TimerType> armed;
    std::vector<QTimer*> made;
    for (QTimer* timer : app->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        if (!before.contains(timer)) {
            armed[timer->interval()] = timer->timerType();
            made.push_back(timer);
        }
    EXPECT_EQ(armed, (std::map<int, Qt::TimerType>{{3000, Qt::CoarseTimer}, {5000, Qt::PreciseTimer}, {30000, Qt::VeryCoarseTimer}}));
    for (auto& w : work)
        w.cancel();
    qDeleteAll(made);
}

// The production scheduler, on the real event loop: order, cancel and repeat (bounded waits).
TEST(QtScheduler, PostedWorkRunsInOrderAndCancelledWorkDoesNot)
{
    QtScheduler s;
    std::vector<int> order;
    s.post([&] { order.push_back(1); });
    s.post([&] { order.push_back(2); });
    ScheduledWork cancelled = s.after(0, [&] { order.push_back(99); });
    cancelled.cancel();
    int ticks = 0;
    ScheduledWork repeating;
    repeating = s.every(0.001, [&] {
        if (++ticks == 3)
            repeating.cancel();
    });
    QElapsedTimer waited;
    waited.start();
    while ((order.size() < 2 || ticks < 3) && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(ticks, 3);
    EXPECT_GE(s.now(), 0.0);
}

// A cancelled timer left armed would still wake the process when it came due.
TEST(QtScheduler, CancelledWorkLeavesNoTimerArmed)
{
    QtScheduler s;
    QObject* app = QCoreApplication::instance();
    auto armedTimers = [&] {
        int n = 0;
        for (QTimer* timer : app->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
            n += timer->isActive() ? 1 : 0;
        return n;
    };
    const int before = armedTimers();
    ScheduledWork once = s.after(60, [] {});
    ScheduledWork copy = once;
    ScheduledWork repeating = s.every(60, [] {});
    EXPECT_EQ(armedTimers(), before + 2);
    copy.cancel();
    repeating.cancel();
    once.cancel(); // a second cancel of the same work is harmless
    EXPECT_TRUE(once.isCancelled());
    EXPECT_EQ(armedTimers(), before);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
