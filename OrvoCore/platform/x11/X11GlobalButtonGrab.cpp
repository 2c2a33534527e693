/*
 * Turns a stored button number and modifiers into a set of passive X button grabs and calls back
 * on a matching press. grab() first drops what was held, then asks the server for one grab per
 * lock-key variant and keeps them only if all were accepted. After that it subscribes to the
 * connection's events and filters them down to the press asked for. release() undoes both halves,
 * and button_ being 0 marks that nothing is held.
 */
#include "platform/x11/X11GlobalButtonGrab.h"

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11GlobalKeyGrab.h"

#include <xcb/xproto.h>

#include <algorithm>
#include <cstdlib>

namespace orvo {

namespace {
// The server's error for a button and modifiers that another client has already grabbed on the
// same window.
constexpr std::uint8_t kButtonGrabBadAccess = 10;
// The low eight bits of an event's state are modifiers and the bits above them are mouse buttons,
// so a second button held down does not spoil the comparison.
constexpr std::uint16_t kButtonGrabModifierBits = 0xff;
} // namespace

X11GlobalButtonGrab::X11GlobalButtonGrab(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {}

X11GlobalButtonGrab::~X11GlobalButtonGrab() { release(); }

std::uint8_t X11GlobalButtonGrab::xButton(std::int64_t buttonNumber)
{
    switch (buttonNumber) {
    case 0: return 1;
    case 1: return 3;
    case 2: return 2;
    case 3: return 8;
    case 4: return 9;
    default: break;
    }
    // The upper bound keeps the sum in a byte: 250 gives 255, while 251 would wrap to 0.
    if (buttonNumber >= 5 && buttonNumber <= 250)
        return std::uint8_t(buttonNumber + 5);
    return 0;
}

GlobalButtonGrab::Result X11GlobalButtonGrab::grab(std::int64_t buttonNumber, std::uint64_t modifiers, std::function<void()> onPress)
{
    release();
    if (!connection_)
        connection_ = X11Connection::forDisplay();
    const std::uint8_t button = xButton(buttonNumber);
    // Button 0 must not reach the server, where it means any button and would grab them all.
    if (!connection_ || connection_->hasError() || button == 0)
        return Result::unavailable;
    xcb_connection_t* c = connection_->xcb();
    const xcb_window_t root = connection_->root();
    const std::uint16_t numLock = connection_->numLockMask();
    const std::uint16_t wanted = X11GlobalKeyGrab::xModifiers(modifiers);
    std::vector<std::uint16_t> variants;
    // X matches a grab's modifiers exactly, so each lock state needs its own grab. Control (4)
    // with Num Lock on 0x10 gives 4, 6, 0x14 and 0x16; where numLock is 0 the duplicates drop out
    // and 4 and 6 remain.
    for (std::uint16_t extra : {std::uint16_t(0), std::uint16_t(XCB_MOD_MASK_LOCK), numLock, std::uint16_t(XCB_MOD_MASK_LOCK | numLock)})
        if (std::find(variants.begin(), variants.end(), std::uint16_t(wanted | extra)) == variants.end())
            variants.push_back(std::uint16_t(wanted | extra));

    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint16_t variant : variants)
        cookies.push_back(xcb_grab_button_checked(c, 0, root, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, button, variant));
    Result result = Result::grabbed;
    std::vector<std::uint16_t> held;
    // The requests are all sent before the first check waits for the server. The first error
    // decides the result.
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        if (xcb_generic_error_t* error = xcb_request_check(c, cookies[i])) {
            if (result == Result::grabbed)
                result = error->error_code == kButtonGrabBadAccess ? Result::taken : Result::unavailable;
            std::free(error);
        } else {
            held.push_back(variants[i]);
        }
    }
    // button_ is still 0 here, so a later release() would not undo these grabs.
    if (result != Result::grabbed) {
        // All or nothing, as for keys.
        for (std::uint16_t variant : held)
            xcb_ungrab_button(c, button, root, variant);
        xcb_flush(c);
        return result;
    }
    button_ = button;
    variants_ = std::move(variants);
    // Held weakly, so that the handler does not itself keep the connection alive.
    std::weak_ptr<X11Connection> weak = connection_;
    subscription_ = connection_->subscribe([weak, root, button, wanted, onPress = std::move(onPress)](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != XCB_BUTTON_PRESS)
            return;
        const auto& press = reinterpret_cast<const xcb_button_press_event_t&>(event);
        const auto connection = weak.lock();
        if (!connection || press.root != root || press.detail != button)
            return;
        // Control with Num Lock on arrives as 0x14; without the lock bits (0x12) it is 4, as
        // wanted.
        const std::uint16_t ignored = std::uint16_t(XCB_MOD_MASK_LOCK | connection->numLockMask());
        if (std::uint16_t(press.state & kButtonGrabModifierBits & ~ignored) == wanted)
            onPress();
    });
    connection_->postProcessEvents();
    return Result::grabbed;
}

void X11GlobalButtonGrab::release()
{
    // The handler goes first, so no press is reported while the grabs are being undone.
    subscription_.reset();
    if (connection_ && button_ != 0 && !connection_->hasError()) {
        for (std::uint16_t variant : variants_)
            xcb_ungrab_button(connection_->xcb(), button_, connection_->root(), variant);
        xcb_flush(connection_->xcb());
    }
    button_ = 0;
    variants_.clear();
}

} // namespace orvo
