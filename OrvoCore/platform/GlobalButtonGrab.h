#pragma once

#include <cstdint>
#include <functional>

namespace orvo {

// One mouse button with modifier keys taken system-wide: the press and its release reach only
// this process. Buttons as stored (0 left, 1 right, 2 middle, 3 back, 4 forward, higher further
// buttons); modifiers as event flags. Main thread only.
class GlobalButtonGrab {
public:
    enum class Result { grabbed, taken, unavailable };

    virtual ~GlobalButtonGrab() = default;
    // Replaces any button held before.
    virtual Result grab(std::int64_t buttonNumber, std::uint64_t modifiers, std::function<void()> onPress) = 0;
    virtual void release() = 0;
};

} // namespace orvo
