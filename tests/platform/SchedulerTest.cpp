/*
 * Checks the timing of scheduled work, first on a clock moved by hand and then on Qt's event loop.
 * ManualScheduler runs work when the test advances it, so order and due times are compared
 * exactly. QtScheduler is checked through the QTimers it creates as children of the application,
 * found by comparing that list before and after, and with bounded waits where work really has to
 * run. SlackWakeups is given plain millisecond values and no timers, which shows how a tolerance
 * lets several timers share one wake-up.
 */
#include "platform/QtScheduler.h"
#include "platform/SlackWakeups.h"
#include "support/ManualScheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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
            // Schedulers nest like a stack: each puts back the one it found, so they have to go in
            // the reverse of the order they came.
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
    // Runs what is due without moving the clock. A delay of -5 counts as 0, so that work keeps its
    // place after the posted one instead of going before it.
    s.runPending();
    EXPECT_EQ(trace, (std::vector<std::string>{"posted", "negative delay runs now"}));
    // Work due exactly at the new time is included. The two pieces due at 2 run in the order they
    // were scheduled, and the one at 3 stays pending.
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
    // The clock stops at each due time on the way, 1.5 and then 2.5, and ends at 5 although
    // nothing is due there. The wall clock moves with it, from 1000 to 1005.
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
    // A copy is another handle to the same work, so cancelling through it also shows in the first
    // handle.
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

    // A handle without work is false and reads as cancelled, so a caller can cancel a member that
    // was never set without asking first.
    ScheduledWork empty;
    EXPECT_FALSE(bool(empty));
    EXPECT_TRUE(empty.isCancelled());
    empty.cancel(); // harmless
}

TEST(ManualScheduler, EveryRepeatsUntilCancelledAlsoFromInside)
{
    ManualScheduler s;
    std::vector<double> ticks;
    // Declared before it is assigned, so that the repeating function can capture it and cancel
    // itself.
    ScheduledWork work;
    work = s.every(10, [&] {
        ticks.push_back(s.now());
        if (ticks.size() == 3)
            work.cancel();
    });
    s.advance(25);
    EXPECT_EQ(ticks, (std::vector<double>{10, 20}));
    // The clock goes on to 125, but the third run, at 30, cancels the timer from inside, so the
    // runs due from 40 on do not happen.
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
    // Each entry holds the due time, the interval (0 for one-shot work) and the tolerance, and the
    // list is sorted by due time rather than by order of scheduling.
    EXPECT_EQ(s.pending(), (std::vector<Work>{{1, 0, 0}, {2, 0, 0.5}, {10, 10, 2}}));
    s.advance(10);
    // The two one-shot pieces are done, and the timer that ran at 10 is due again at 20.
    EXPECT_EQ(s.pending(), (std::vector<Work>{{20, 10, 2}})) << "a repeating timer keeps its tolerance";
    EXPECT_EQ(s.repeatingTimers(), (std::vector<std::pair<double, double>>{{10, 2}}));
}

TEST(QtScheduler, TimerTypeIsTheCoarsestWhoseSlackFitsInsideTheTolerance)
{
    // Both values are in seconds. For an interval of 3 s the coarse timer's 5 % is 0.15 s, so a
    // tolerance of 0.15 is enough and 0.14 is not.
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
    // The application may already own timers from elsewhere; those found now are left out below,
    // so just the three made by this test are looked at.
    const auto before = app->findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
    std::vector<ScheduledWork> work = {s.every(0.5, [] {}, 0.1), s.every(30, [] {}, 6), s.every(5, [] {})};
    std::map<int, Qt::TimerType> armed;
    std::vector<QTimer*> made;
    for (QTimer* timer : app->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        if (!before.contains(timer)) {
            // A timer that waits for a whole second runs up to a second after its interval.
            const int interval = timer->isSingleShot() ? timer->interval() / 1000 * 1000 : timer->interval();
            // Filed under the interval that was asked for: the 30 s timer may really be armed for,
            // say, 30640 ms, and rounding down to whole seconds gives 30000.
            armed[interval] = timer->timerType();
            made.push_back(timer);
        }
    // One that may wait for a whole second is armed for its wake-up (SlackWakeups), as a coarse timer
    // that Qt puts on the second exactly.
    EXPECT_EQ(armed, (std::map<int, Qt::TimerType>{{500, Qt::CoarseTimer}, {5000, Qt::PreciseTimer}, {30000, Qt::CoarseTimer}}));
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
        // Cancels from inside its own run; a fourth tick would make the count at the end wrong.
        if (++ticks == 3)
            repeating.cancel();
    });
    QElapsedTimer waited;
    waited.start();
    // Ends as soon as both kinds of work are done, or after 5 s, so a scheduler that never runs
    // them fails the test instead of hanging it.
    while ((order.size() < 2 || ticks < 3) && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // One more pass gives the cancelled work, or a tick too many, the chance to show itself before
    // the checks.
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
        // Counts the active timers and not the objects, since a stopped timer may still exist
        // until the event loop deletes it.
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
    // Carries out deletions put off to the event loop, so stopped timers do not stay among the
    // application's children for the tests that follow.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(SlackWakeups, TimersWakeTogetherOnWholeSecondsNeverBeforeTheirTime)
{
    SlackWakeups wakeups;
    std::map<std::string, std::int64_t> moved;
    // Makes the function that is called when an armed timer is moved to another wake-up; the map
    // then holds the new time under the timer's name.
    const auto mover = [&](std::string name) { return [&moved, name](std::int64_t due) { moved[name] = due; }; };

    // Times are in milliseconds: first the earliest due time, then how much later it may be. With
    // no other wake-up to join, 30400 goes up to 31000, well before its limit of 36400.
    EXPECT_EQ(wakeups.arm(30'400, 6'000, mover("listing")).dueMs, 31'000) << "alone: the next whole second";
    EXPECT_EQ(wakeups.arm(30'000, 1'000, {}).dueMs, 31'000) << "joins a wake-up inside its tolerance";
    EXPECT_EQ(wakeups.arm(31'500, 1'000, {}).dueMs, 32'000) << "never joins one before its time";
    // Its range, 20000 to 50000, holds the wake-ups at 31000 and 32000, and the earlier one is
    // taken.
    EXPECT_EQ(wakeups.arm(20'000, 30'000, {}).dueMs, 31'000) << "the first wake-up inside its tolerance";
    EXPECT_TRUE(moved.empty());

    // A lone timer is pulled onto a new wake-up its tolerance reaches; one that shares its wake-up stays.
    SlackWakeups pulling;
    pulling.arm(60'000, 30'000, mover("tip"));
    const auto shared = pulling.arm(40'000, 1'000, mover("shared a"));
    // Joins the wake-up at 40000, since its own range runs from 40000 to 46000.
    pulling.arm(40'000, 6'000, mover("shared b"));
    EXPECT_EQ(shared.dueMs, 40'000);
    // The tip was alone at 60000 and may wait until 90000, so it moves to the new wake-up at 75000
    // and the two share one.
    const auto net = pulling.arm(75'000, 1'000, mover("net"));
    EXPECT_EQ(net.dueMs, 75'000);
    EXPECT_EQ(moved, (std::map<std::string, std::int64_t>{{"tip", 75'000}}));
    EXPECT_EQ(pulling.arm(80'000, 10'000, {}).dueMs, 80'000) << "the one pulled left its old wake-up";
    EXPECT_EQ(moved.size(), 1u) << "nothing reaches 80 s but its own";

    // Once this one is gone, the tip is all that holds the wake-up at 75000. The timer armed below
    // would keep 74000 if it were alone, so its 75000 shows that the tip did not move on to 80000,
    // though its tolerance reaches that far.
    pulling.disarm(net.id);
    EXPECT_EQ(pulling.size(), 4u);
    EXPECT_EQ(pulling.arm(74'000, 2'000, {}).dueMs, 75'000) << "the tip still wakes at 75 s";
}

// A timer of less than a second's slack is moved as far as its tolerance allows towards the next
// whole second, and a repeating one, whose next run is an interval after the last, gets there: the
// engine's pass every second (0.2 s of slack), the listing's every 3 s (0.6 s) and the list's
// countdown (a second) then wake the program together.
TEST(SlackWakeups, RepeatingTimersOfLessSlackStepOntoTheWholeSeconds)
{
    SlackWakeups wakeups;
    std::vector<std::int64_t> pass;
    std::int64_t due = 10'430;
    std::uint64_t id = 0;
    // 10430 may be late by 200 and gets to 10630, short of a whole second. The next is due at
    // 11630 and gets to 11830; the one after, due at 12830, can reach 13000, and from there an
    // interval of 1000 stays on whole seconds.
    for (int run = 0; run < 6; ++run) {
        // The entry of the last run is removed before the next is armed, so one entry stands for
        // the pass at any time; 0 means that none has been armed yet.
        if (id)
            wakeups.disarm(id);
        const auto armed = wakeups.arm(due, 200, {});
        id = armed.id;
        pass.push_back(armed.dueMs);
        due = armed.dueMs + 1'000;
    }
    EXPECT_EQ(pass, (std::vector<std::int64_t>{10'630, 11'830, 13'000, 14'000, 15'000, 16'000}))
        << "each run at most 0.2 s after an interval from the last";
    EXPECT_EQ(wakeups.arm(16'000 - 2'400, 600, {}).dueMs, 14'000) << "the listing, out of reach of the pass's wake-ups, steps on a second";
    EXPECT_EQ(wakeups.arm(15'310, 1'000, {}).dueMs, 16'000) << "a countdown's step joins the pass";
    // The range is 16100 to 16150, with neither a wake-up nor a whole second in it, so the timer
    // takes the end of its range.
    EXPECT_EQ(wakeups.arm(16'100, 50, {}).dueMs, 16'150) << "alone and out of reach of a whole second: as late as it may";
}

// The engine's safety net and the listing, armed apart, come to one wake-up of the event loop.
TEST(QtScheduler, TimersWithASecondOfSlackShareTheirWakeUps)
{
    QtScheduler s;
    QObject* app = QCoreApplication::instance();
    const auto before = app->findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
    // The first two can share: 31 s may stretch to 61 s and 30 s to 36 s. The third allows no
    // delay, the fourth reaches no further than 51 s, and the last is due sooner than the second
    // it may wait.
    std::vector<ScheduledWork> work = {s.after(31, [] {}, 30), s.every(30, [] {}, 6), s.after(30, [] {}, 0), s.after(50, [] {}, 1),
                                       s.after(0.4, [] {}, 1)};
    std::vector<QTimer*> made;
    for (QTimer* timer : app->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        if (!before.contains(timer))
            made.push_back(timer);
    ASSERT_EQ(made.size(), 5u);
    QElapsedTimer clock;
    clock.start();
    // The whole seconds are those of the monotonic clock behind QElapsedTimer, not of the time of
    // day, so the offsets have to be worked out from its reading.
    const qint64 nowMs = clock.msecsSinceReference();
    std::vector<int> remaining;
    for (QTimer* timer : made) {
        remaining.push_back(timer->remainingTime());
        if (timer->timerType() != Qt::PreciseTimer) {
            // Close to 0 or close to 1000 both mean a whole second, as rounding and the time since
            // the clock was read shift the result by a few milliseconds.
            const qint64 offset = (nowMs + timer->remainingTime()) % 1000;
            EXPECT_TRUE(offset <= 5 || offset >= 995) << "a joined timer wakes on a whole second, not " << offset << " ms past one";
        }
    }
    // Sorted so that an index stands for a place in the order of waking, whatever order the timers
    // were created or found in.
    std::sort(remaining.begin(), remaining.end());
    EXPECT_LE(remaining[0], 1'400) << "work due sooner that may wait a second waits for the next whole second";
    EXPECT_NEAR(remaining[1], 30'000, 200) << "a precise timer keeps its time";
    // Where the next whole second falls depends on when the test runs, so the wait may be anything
    // from 31 s to 32 s; the middle and a wide margin cover that.
    EXPECT_NEAR(remaining[2], 31'600, 600) << "the next whole second after 31 s";
    EXPECT_NEAR(remaining[3], remaining[2], 50) << "the repeating one joins it";
    EXPECT_NEAR(remaining[4], 50'600, 600) << "a later one out of reach wakes on its own";
    for (auto& w : work)
        w.cancel();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
