#pragma once

#include "platform/Scheduler.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace orvo {

namespace detail {

// Shared by the awaited task, the timer and the one waiting coroutine; the first to settle wins.
template <typename T>
struct TimeoutRace {
    std::optional<T> value;
    std::exception_ptr error;
    bool settled = false;
    std::coroutine_handle<> waiter;
    ScheduledWork timer;

    void settle()
    {
        settled = true;
        timer.cancel();
        if (auto w = std::exchange(waiter, nullptr))
            w.resume();
    }
};

template <typename T>
struct TimeoutRaceAwaiter {
    std::shared_ptr<TimeoutRace<T>> race;
    bool await_ready() const noexcept { return race->settled; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { race->waiter = handle; }
    T await_resume()
    {
        if (race->error)
            std::rethrow_exception(race->error);
        return std::move(*race->value);
    }
};

template <typename T>
QCoro::Task<void> runTimeoutRace(QCoro::Task<T> task, std::shared_ptr<TimeoutRace<T>> race)
{
    try {
        T value = co_await task;
        if (!race->settled) {
            race->value = std::move(value);
            race->settle();
        }
    } catch (...) {
        if (!race->settled) {
            race->error = std::current_exception();
            race->settle();
        }
    }
}

} // namespace detail

// Awaits a task for at most `seconds` of scheduler time; after that the caller gets `fallback` and
// the task is left to finish on its own, its late answer dropped. A task that throws in time
// rethrows to the caller. The timer runs on the main scheduler, so a test's ManualScheduler fires
// it when virtual time passes.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, double seconds, T fallback)
{
    auto race = std::make_shared<detail::TimeoutRace<T>>();
    // Not awaited here: dropping the handle lets the race run on until the task ends.
    { auto runner = detail::runTimeoutRace(std::move(task), race); }
    if (!race->settled) {
        race->timer = Scheduler::main().after(seconds, [race, fallback = std::move(fallback)]() mutable {
            if (!race->settled) {
                race->value = std::move(fallback);
                race->settle();
            }
        });
    }
    // A named awaiter: g++ 12 destroys a temporary one holding a shared_ptr twice.
    detail::TimeoutRaceAwaiter<T> settled{race};
    T result = co_await settled;
    co_return result;
}

namespace detail {
template <typename T>
QCoro::Task<std::optional<T>> asOptional(QCoro::Task<T> task)
{
    co_return co_await task;
}
} // namespace detail

// The same race, answering nothing when the time ran out, for callers that log or count time-outs.
template <typename T>
QCoro::Task<std::optional<T>> withTimeout(QCoro::Task<T> task, double seconds)
{
    return withTimeout(detail::asOptional(std::move(task)), seconds, std::optional<T>());
}

} // namespace orvo
