#pragma once

#include <QCoro/QCoroTask>

#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace orvo {

// Runs tasks side by side on the main thread and hands their results back in the order they
// finish. Every task starts when it is added; next() waits for the earliest result not yet taken
// and answers nothing once all of them have been taken (one caller waits at a time). A task that
// throws rethrows from next().
// Destroying the group leaves unfinished tasks to run to their end; their results are dropped.
template <typename T>
class TaskGroup {
public:
    TaskGroup() : state_(std::make_shared<State>()) {}
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void add(QCoro::Task<T> task)
    {
        ++state_->outstanding;
        // Not awaited here: dropping the handle lets the task run on and report through the state.
        { auto runner = run(std::move(task), state_); }
    }

    // Added and not yet taken.
    std::size_t remaining() const { return state_->outstanding + state_->finished.size(); }

    QCoro::Task<std::optional<T>> next()
    {
        auto state = state_;
        if (state->finished.empty() && state->outstanding > 0) {
            // A named awaiter: g++ 12 destroys a temporary one holding a shared_ptr twice.
            Awaiter finished{state};
            co_await finished;
        }
        if (state->finished.empty())
            co_return std::nullopt;
        Result result = std::move(state->finished.front());
        state->finished.pop_front();
        if (result.error)
            std::rethrow_exception(result.error);
        co_return std::move(result.value);
    }

private:
    struct Result {
        std::optional<T> value;
        std::exception_ptr error;
    };
    struct State {
        std::size_t outstanding = 0;
        std::deque<Result> finished;
        std::coroutine_handle<> waiter;
    };
    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return !state->finished.empty() || state->outstanding == 0; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
        void await_resume() const noexcept {}
    };

    static QCoro::Task<void> run(QCoro::Task<T> task, std::shared_ptr<State> state)
    {
        Result result;
        try {
            result.value = co_await task;
        } catch (...) {
            result.error = std::current_exception();
        }
        --state->outstanding;
        state->finished.push_back(std::move(result));
        if (auto waiter = std::exchange(state->waiter, nullptr))
            waiter.resume();
    }

    std::shared_ptr<State> state_;
};

} // namespace orvo
