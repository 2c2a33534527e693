#pragma once

#include "platform/Scheduler.h"

#include <coroutine>
#include <cstdint>
#include <map>
#include <memory>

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

// Sleeps that their owner can end all at once. When the program stops, a coroutine still waiting in
// one would otherwise stay suspended past the event loop and its frame (and all it holds) is never
// freed; wakeAll resumes each of them at once, and lets every later sleep of the group through
// without waiting. Code after such a sleep checks whether its owner has stopped.
class SleepGroup {
    struct Pending {
        std::coroutine_handle<> handle;
        ScheduledWork work;
    };
    struct State {
        bool woken = false;
        std::uint64_t next = 0;
        std::map<std::uint64_t, Pending> pending;
    };

public:
    class Awaiter {
    public:
        Awaiter(std::shared_ptr<State> state, double seconds) : state_(std::move(state)), seconds_(seconds) {}
        bool await_ready() const noexcept { return state_->woken; }
        void await_suspend(std::coroutine_handle<> handle) const
        {
            const std::uint64_t id = state_->next++;
            state_->pending[id].handle = handle;
            // The timer holds the state, so a sleep outliving the group still resumes.
            state_->pending[id].work = Scheduler::main().after(seconds_, [state = state_, id] {
                const auto it = state->pending.find(id);
                if (it == state->pending.end())
                    return;
                const std::coroutine_handle<> waiting = it->second.handle;
                state->pending.erase(it);
                waiting.resume();
            });
        }
        void await_resume() const noexcept {}

    private:
        std::shared_ptr<State> state_;
        double seconds_;
    };

    Awaiter sleepFor(double seconds) const { return Awaiter(state_, seconds); }

    void wakeAll()
    {
        state_->woken = true;
        // A resumed coroutine may sleep again in the group: it passes through, so this ends.
        while (!state_->pending.empty()) {
            auto first = state_->pending.begin();
            Pending pending = std::move(first->second);
            state_->pending.erase(first);
            pending.work.cancel();
            pending.handle.resume();
        }
    }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace orvo
