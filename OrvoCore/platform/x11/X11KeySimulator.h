#pragma once

#include "platform/KeySimulator.h"

#include <memory>

namespace orvo {

class X11Connection;

// Key presses through the XTEST extension on Orvo's own X connection: each modifier key is pressed
// explicitly before the key and released after it, so the keystroke does not depend on which
// modifiers the user happens to hold.
class X11KeySimulator final : public KeySimulator {
public:
    // nullptr: the shared connection of $DISPLAY.
    explicit X11KeySimulator(std::shared_ptr<X11Connection> connection = nullptr);
    bool postKeystroke(std::uint16_t keyCode, std::uint64_t modifiers) override;

private:
    std::shared_ptr<X11Connection> connection_;
};

} // namespace orvo
