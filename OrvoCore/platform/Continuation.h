#pragma once

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace orvo {

// A one-shot resumption handle: one coroutine waits on wait(), whoever holds a copy answers it
// once with resume() or fail(); later answers are ignored. An answer given before the wait starts
// is kept. Main thread only; the waiter runs inside the answering call.
template <typename T>
class Continuation {
public:
    Continuation() : state_(std::make_shared<State>()) {}

    void resume(T value)
    {
        if (state_->answered)
            return;
        state_->value = std::move(value);
        settle();
    }

    void fail(std::exception_ptr error)
    {
        if (state_->answered)
            return;
        state_->error = std::move(error);
        settle();
    }

    bool isAnswered() const { return state_->answered; }

    QCoro::Task<T> wait() const
    {
        auto state = state_;
        // A named awaiter: g++ 12 destroys a temporary one holding a shared_ptr twice.
        Awaiter answered{state};
        co_await answered;
        if (state->error)
            std::rethrow_exception(state->error);
        co_return std::move(*state->value);
    }

private:
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        bool answered = false;
    };
    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->answered; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
        void await_resume() const noexcept {}
    };

    void settle()
    {
        state_->answered = true;
        if (auto waiter = std::exchange(state_->waiter, nullptr))
            waiter.resume();
    }

    std::shared_ptr<State> state_;
};

} // namespace orvo
