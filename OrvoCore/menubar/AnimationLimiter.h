#pragma once

#include <mutex>

namespace orvo {

// Counts the rows that play a quit animation, so that at most three run at once in the process.
// It never queues: a row without a slot simply does not animate (its quit is sent all the same).
class AnimationLimiter {
public:
    static AnimationLimiter& shared();

    static constexpr int maxConcurrent = 3;

    bool canStart() const;
    void acquireSlot();
    // Never below zero.
    void releaseSlot();
    int activeAnimations() const;

private:
    mutable std::mutex lock_;
    int activeAnimations_ = 0;
};

} // namespace orvo
