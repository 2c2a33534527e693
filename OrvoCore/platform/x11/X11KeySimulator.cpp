/*
 * Sends a keystroke as a series of fake key events: modifiers down, key down and up, modifiers up.
 * All key codes are looked up before the first event goes out, so a missing key ends the call with
 * nothing pressed.
 */
#include "platform/x11/X11KeySimulator.h"

#include "platform/Logging.h"
#include "platform/StoredKeys.h"
#include "platform/x11/X11Connection.h"

#include <xcb/xtest.h>

#include <vector>

namespace orvo {

X11KeySimulator::X11KeySimulator(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {}

bool X11KeySimulator::postKeystroke(std::uint16_t keyCode, std::uint64_t modifiers)
{
    if (!connection_)
        connection_ = X11Connection::forDisplay();
    if (!connection_ || connection_->hasError() || !connection_->hasExtension(&xcb_test_id))
        return false;
    const auto keysym = storedkeys::keysymOf(keyCode);
    if (!keysym)
        return false;
    const auto codes = connection_->keycodesFor(*keysym);
    if (codes.empty())
        return false;
    // Left Control, Shift, Alt and Super stand for the stored Control, Shift, Option and Command.
    std::vector<xcb_keycode_t> held;
    // Pairs of stored flag and keysym, in the order in which the keys are pressed.
    const std::pair<std::uint64_t, std::uint32_t> modifierKeys[] = {
        {0x40000, 0xffe3}, {0x20000, 0xffe1}, {0x80000, 0xffe9}, {0x100000, 0xffeb}};
    for (const auto& [flag, sym] : modifierKeys) {
        if (!(modifiers & flag))
            continue;
        const auto modifierCodes = connection_->keycodesFor(sym);
        // A shortcut short of one modifier would be a different one, so none is sent.
        if (modifierCodes.empty())
            return false;
        held.push_back(modifierCodes.front());
    }
    xcb_connection_t* c = connection_->xcb();
    const xcb_window_t root = connection_->root();
    const auto send = [&](std::uint8_t type, xcb_keycode_t code) { xcb_test_fake_input(c, type, code, XCB_CURRENT_TIME, root, 0, 0, 0); };
    for (xcb_keycode_t code : held)
        send(XCB_KEY_PRESS, code);
    send(XCB_KEY_PRESS, codes.front());
    send(XCB_KEY_RELEASE, codes.front());
    // Released in reverse: Control and Shift down, then Shift and Control up.
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        send(XCB_KEY_RELEASE, *it);
    xcb_flush(c);
    // True means the events were sent, not that an application acted on them.
    return !connection_->hasError();
}

} // namespace orvo
