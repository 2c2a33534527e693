#pragma once

#include "platform/GlobalClickMonitor.h"
#include "platform/Signal.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace orvo {

class X11Connection;

// Clicks anywhere on the display through XInput 2 raw button events on the root window: seen
// whoever the window under the pointer belongs to, taken from nobody, and not selected any more
// once stopped. The modifiers are those held at the press (the pointer's state when it is read).
class X11GlobalClickMonitor final : public GlobalClickMonitor {
public:
    // nullptr: the shared connection of $DISPLAY.
    explicit X11GlobalClickMonitor(std::shared_ptr<X11Connection> connection = nullptr);
    ~X11GlobalClickMonitor() override;

    bool start(std::function<void(std::int64_t buttonNumber, std::uint64_t eventFlags)> onClick) override;
    void stop() override;

    // The stored number of an X button (1 left, 3 right, 2 middle, 8 back, 9 forward, 10 and on
    // further buttons); none for the wheel (4 to 7).
    static std::optional<std::int64_t> storedButton(std::uint8_t xButton);
    // Shift, Control, Mod1 (Alt) and Mod4 (Super) as the stored event flags.
    static std::uint64_t eventFlags(std::uint16_t xState);
    // Asks for (or stops) the raw button presses of every pointer, on that connection's root.
    static void selectRawPresses(X11Connection& connection, bool on);

private:
    void select(bool on);

    std::shared_ptr<X11Connection> connection_;
    std::uint8_t xinputOpcode_ = 0;
    Subscription events_;
};

} // namespace orvo
