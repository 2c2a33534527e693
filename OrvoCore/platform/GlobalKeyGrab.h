#pragma once

#include <cstdint>
#include <functional>

namespace orvo {

// One system-wide shortcut held by this process, in the stored form of shortcuts (a macOS virtual
// key code and event modifier flags: Shift 0x20000, Control 0x40000, Option 0x80000, Command
// 0x100000). Main thread only.
class GlobalKeyGrab {
public:
    enum class Result { grabbed, taken, unavailable };

    virtual ~GlobalKeyGrab() = default;
    // Replaces any shortcut held before. `taken`: another client holds the combination.
    virtual Result grab(std::uint16_t keyCode, std::uint64_t modifiers, std::function<void()> onPress) = 0;
    virtual void release() = 0;
};

} // namespace orvo
