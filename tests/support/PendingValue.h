#pragma once

#include <QCoro/QCoroTask>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvo::test {

// An answer the test gives later: wait() suspends until resolve(). Unanswered waits are resolved
// with the fallback when the value goes, so no coroutine is left hanging at the end of a test.
template <typename T>
class PendingValue {
public:
    explicit PendingValue(T fallback = T{}) : fallback_(std::move(fallback)) {}
    ~PendingValue() { resolve(fallback_); }
    PendingValue(const PendingValue&) = delete;
    PendingValue& operator=(const PendingValue&) = delete;

    QCoro::Task<T> wait()
    {
        if (!value_)
            co_await Awaiter{this};
        co_return *value_;
    }

    void resolve(T value)
    {
        if (value_)
            return;
        value_ = std::move(value);
        for (auto waiter : std::exchange(waiters_, {}))
            waiter.resume();
    }

    std::size_t waiting() const { return waiters_.size(); }

private:
    struct Awaiter {
        PendingValue* owner;
        bool await_ready() const noexcept { return owner->value_.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { owner->waiters_.push_back(handle); }
        void await_resume() const noexcept {}
    };

    T fallback_;
    std::optional<T> value_;
    std::vector<std::coroutine_handle<>> waiters_;
};

// Runs a task and keeps its result for the test to look at once it is done. The result outlives
// this object, so a task that ends after the test no longer looks is harmless.
template <typename T>
class TaskResult {
public:
    explicit TaskResult(QCoro::Task<T> task) : value_(std::make_shared<std::optional<T>>()) { keep(std::move(task), value_); }
    bool isDone() const { return value_->has_value(); }
    const T& value() const { return **value_; }

private:
    static QCoro::Task<void> keep(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> into) { *into = co_await task; }
    std::shared_ptr<std::optional<T>> value_;
};

} // namespace orvo::test
