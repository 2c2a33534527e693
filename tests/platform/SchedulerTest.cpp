#include "platform/QtScheduler.h"
#include "support/ManualScheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <string>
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
