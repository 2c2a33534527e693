#pragma once

#include <cstdint>

namespace orvo {

// Types one key with modifiers into the focused window, as the user would: the modifier keys are
// pressed first and released last. Stored form: a macOS virtual key code and event flags.
class KeySimulator {
public:
    virtual ~KeySimulator() = default;
    // False when nothing could be sent (no display, no XTEST, no key for this code on the layout).
    virtual bool postKeystroke(std::uint16_t keyCode, std::uint64_t modifiers) = 0;
};

} // namespace orvo
