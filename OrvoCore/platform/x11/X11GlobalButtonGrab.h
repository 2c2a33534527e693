#pragma once

#include "platform/GlobalButtonGrab.h"
#include "platform/Signal.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace orvo {

class X11Connection;

// A mouse button with modifiers as a passive button grab on the root window of Orvo's own X
// connection, with the Caps Lock and Num Lock variants. While it is held, the press and its release
// come to us alone, so the window under the pointer sees neither half of the click.
class X11GlobalButtonGrab final : public GlobalButtonGrab {
public:
    // nullptr: the shared connection of $DISPLAY.
    explicit X11GlobalButtonGrab(std::shared_ptr<X11Connection> connection = nullptr);
    ~X11GlobalButtonGrab() override;

    Result grab(std::int64_t buttonNumber, std::uint64_t modifiers, std::function<void()> onPress) override;
    void release() override;

    // The X button of a stored button number: 0 left (1), 1 right (3), 2 middle (2), 3 back (8),
    // 4 forward (9), further ones after the wheel's (5 -> 10); 0 for numbers X cannot name.
    static std::uint8_t xButton(std::int64_t buttonNumber);

private:
    std::shared_ptr<X11Connection> connection_;
    std::uint8_t button_ = 0;
    std::vector<std::uint16_t> variants_;
    Subscription subscription_;
};

} // namespace orvo
