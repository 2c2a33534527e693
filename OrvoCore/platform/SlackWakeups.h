#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace orvo {

// The wake-ups of timers that may run late. Each sits on a whole second of the monotonic clock where
// the timer's tolerance reaches one, never before its timer's time: a timer joins the first wake-up
// due within its tolerance after its time, and timers that wake alone are pulled onto a new wake-up
// their tolerance reaches. So an idle program's safety nets, armed at unrelated moments, wake it
// together, and a repeating timer of less slack (a pass every second, 0.2 s late at most) steps
// onto the whole seconds within a few runs and then shares their wake-ups.
class SlackWakeups {
public:
    // Told the new due time when the wake-up moves a timer.
    using Move = std::function<void(std::int64_t dueMs)>;

    // Times are milliseconds of the monotonic clock. Returns the due time chosen, from the ideal
    // one to the tolerance after it, and the handle through which the timer leaves.
    struct Armed {
        std::uint64_t id = 0;
        std::int64_t dueMs = 0;
    };
    Armed arm(std::int64_t idealMs, std::int64_t toleranceMs, Move move);
    void disarm(std::uint64_t id);

    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::int64_t idealMs;
        std::int64_t toleranceMs;
        std::int64_t dueMs;
        Move move;
    };
    std::size_t sharing(std::int64_t dueMs) const;

    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t nextId_ = 1;
};

} // namespace orvo
