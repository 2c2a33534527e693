/*
 * Guards one process-wide count with a mutex. acquireSlot() does not check the limit, so a caller
 * asks canStart() first and gives each slot back with one releaseSlot().
 */
#include "menubar/AnimationLimiter.h"

namespace orvo {

AnimationLimiter& AnimationLimiter::shared()
{
    static AnimationLimiter limiter;
    return limiter;
}

bool AnimationLimiter::canStart() const
{
    std::lock_guard guard(lock_);
    return activeAnimations_ < maxConcurrent;
}

void AnimationLimiter::acquireSlot()
{
    std::lock_guard guard(lock_);
    ++activeAnimations_;
}

void AnimationLimiter::releaseSlot()
{
    std::lock_guard guard(lock_);
    // A count of -1 would let a fourth animation start.
    if (activeAnimations_ > 0)
        --activeAnimations_;
}

int AnimationLimiter::activeAnimations() const
{
    std::lock_guard guard(lock_);
    return activeAnimations_;
}

} // namespace orvo
