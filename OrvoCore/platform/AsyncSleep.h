#pragma once

#include "platform/Scheduler.h"

#include <coroutine>

namespace orvo {

// `co_await sleepFor(seconds)` inside a coroutine on the main thread: suspends without blocking
// and resumes through the main scheduler, so virtual time in tests drives it like any timer.
class SleepAwaiter {
public:
    explicit SleepAwaiter(double seconds) : seconds_(seconds) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        Scheduler::main().after(seconds_, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}

private:
    double seconds_;
};

inline SleepAwaiter sleepFor(double seconds) { return SleepAwaiter(seconds); }

} // namespace orvo
