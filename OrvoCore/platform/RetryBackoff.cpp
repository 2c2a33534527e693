/*
 * Arms one delayed attempt at a time; with limits 1 and 5, the pauses run 1, 2, 4, 5, 5.
 */
#include "platform/RetryBackoff.h"

#include <algorithm>

namespace orvo {

void RetryBackoff::schedule(std::function<void()> attempt)
{
    work_.cancel();
    work_ = Scheduler::main().after(delay_, std::move(attempt));
    delay_ = std::min(delay_ * 2, longest_);
}

} // namespace orvo
