#pragma once

#include "platform/GlobalKeyGrab.h"

#include <cstdint>
#include <memory>

namespace orvo {

class X11Connection;

// A global shortcut as a key grab on the root window of Orvo's own X connection (with the Caps
// Lock and Num Lock variants). A combination another client holds is reported as taken. The key is
// the one that gives the shortcut's symbol in the layout in use, or, where that layout has none, in
// another layout of the keyboard (so Alt+M still works while a Cyrillic layout is in use); it
// follows the keyboard when its layouts change.
class X11GlobalKeyGrab final : public GlobalKeyGrab {
public:
    // nullptr: the shared connection of $DISPLAY.
    explicit X11GlobalKeyGrab(std::shared_ptr<X11Connection> connection = nullptr);
    ~X11GlobalKeyGrab() override;

    Result grab(std::uint16_t keyCode, std::uint64_t modifiers, std::function<void()> onPress) override;
    void release() override;
    // The key the shortcut is grabbed on now (it moves with the layout); 0 when none.
    std::uint8_t heldKeycode() const;

    // Shift, Control, Option (Alt, Mod1) and Command (Super, Mod4) as X modifier bits.
    static std::uint16_t xModifiers(std::uint64_t modifiers);

private:
    void followLayout();

    struct Held;
    std::shared_ptr<X11Connection> connection_;
    std::unique_ptr<Held> held_;
};

} // namespace orvo
