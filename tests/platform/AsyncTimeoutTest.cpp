/*
 * Checks withTimeout and TaskGroup with no real waiting. A test creates the ManualScheduler first,
 * wraps a PendingValue's wait in the coroutine under test, then moves virtual time or resolves the
 * value by hand and looks at the outcome. Each such step takes full effect before the next line,
 * so the checks follow directly, without an event loop.
 */
#include "platform/AsyncTimeout.h"
#include "platform/TaskGroup.h"

#include "support/ManualScheduler.h"
#include "support/PendingValue.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace orvo;
using orvo::test::ManualScheduler;
using orvo::test::PendingValue;
using orvo::test::TaskResult;

namespace {

// The unreachable co_return makes this a coroutine, so the exception is kept in the task and
// surfaces at co_await, not at the call.
QCoro::Task<int> failing() { throw std::runtime_error("probe failed"); co_return 0; }

QCoro::Task<int> catching(QCoro::Task<int> task)
{
    try {
        co_return co_await task;
    } catch (const std::runtime_error&) {
        co_return -2;
    }
}

TEST(AsyncTimeoutTest, AnswerInTimeCancelsTheTimer)
{
    ManualScheduler scheduler;
    PendingValue<int> source;
    TaskResult<int> result(withTimeout(source.wait(), 1.0, -1));
    scheduler.advance(0.5);
    EXPECT_FALSE(result.isDone());
    source.resolve(7);
    ASSERT_TRUE(result.isDone());
    EXPECT_EQ(result.value(), 7);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(AsyncTimeoutTest, SilenceGivesTheFallbackWhenVirtualTimeRunsOut)
{
    ManualScheduler scheduler;
    PendingValue<int> source;
    TaskResult<int> result(withTimeout(source.wait(), 2.0, -1));
    // Both waits share one source; at 1.0 only this shorter one ends, and the other needs the
    // second advance to reach 2.0.
    TaskResult<std::optional<int>> optional(withTimeout(source.wait(), 1.0));
    scheduler.advance(1.0);
    ASSERT_TRUE(optional.isDone());
    EXPECT_EQ(optional.value(), std::nullopt);
    EXPECT_FALSE(result.isDone());
    scheduler.advance(1.0);
    ASSERT_TRUE(result.isDone());
    EXPECT_EQ(result.value(), -1);
    source.resolve(9); // too late: dropped
    EXPECT_EQ(result.value(), -1);
}

TEST(AsyncTimeoutTest, AnImmediateAnswerAndAFailurePassThrough)
{
    ManualScheduler scheduler;
    TaskResult<int> ready(withTimeout([]() -> QCoro::Task<int> { co_return 3; }(), 1.0, -1));
    ASSERT_TRUE(ready.isDone());
    EXPECT_EQ(ready.value(), 3);
    TaskResult<int> failed(catching(withTimeout(failing(), 1.0, -1)));
    ASSERT_TRUE(failed.isDone());
    EXPECT_EQ(failed.value(), -2);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(TaskGroupTest, ResultsComeInCompletionOrder)
{
    ManualScheduler scheduler;
    PendingValue<int> slow, fast;
    std::vector<int> order;
    bool finished = false;
    auto collect = [&]() -> QCoro::Task<void> {
        TaskGroup<int> group;
        group.add(slow.wait());
        group.add([]() -> QCoro::Task<int> { co_return 1; }());
        group.add(fast.wait());
        // An empty value ends the loop once the three tasks have delivered.
        while (auto value = co_await group.next())
            order.push_back(*value);
        finished = true;
    };
    // The task starts at once and runs until next() has to wait: the immediate 1 is already
    // collected, though it was added second.
    QCoro::Task<void> running = collect();
    EXPECT_EQ(order, std::vector<int>{1});
    fast.resolve(2);
    slow.resolve(3);
    ASSERT_TRUE(finished);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

} // namespace
