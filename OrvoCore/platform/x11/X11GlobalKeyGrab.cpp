/*
 * Holds one global shortcut as a key grab and moves it when the keyboard layout changes. grab()
 * translates the stored key code into a keysym and has the connection grab the key that gives it;
 * followLayout() later looks the keysym up again. Held keeps all that a new grab needs, so the
 * shortcut outlives a time without any grabbed key.
 */
#include "platform/x11/X11GlobalKeyGrab.h"

#include "platform/Logging.h"
#include "platform/StoredKeys.h"
#include "platform/x11/X11Connection.h"

#include <xcb/xproto.h>

namespace orvo {

// The shortcut asked for, and the key that gives it on the layout in use while it is held.
struct X11GlobalKeyGrab::Held {
    std::uint32_t keysym = 0;
    std::uint16_t modifiers = 0;
    std::function<void()> onPress;
    // Null while no layout has the key or the new key was refused; the shortcut still counts as
    // held then.
    std::unique_ptr<X11Connection::KeyGrab> grab;
    // Declared last and so destroyed first: no layout change is handled while the grab is going
    // away.
    Subscription keyboardChanged;
};

X11GlobalKeyGrab::X11GlobalKeyGrab(std::shared_ptr<X11Connection> connection) : connection_(std::move(connection)) {}

X11GlobalKeyGrab::~X11GlobalKeyGrab() { release(); }

// Bits other than these four are ignored. Shift and Command (0x120000) give 0x41.
std::uint16_t X11GlobalKeyGrab::xModifiers(std::uint64_t modifiers)
{
    std::uint16_t mask = 0;
    if (modifiers & 0x20000)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & 0x40000)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & 0x80000)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & 0x100000)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

GlobalKeyGrab::Result X11GlobalKeyGrab::grab(std::uint16_t keyCode, std::uint64_t modifiers, std::function<void()> onPress)
{
    release();
    if (!connection_)
        connection_ = X11Connection::forDisplay();
    const auto keysym = storedkeys::keysymOf(keyCode);
    if (!connection_ || !keysym)
        return Result::unavailable;
    // onPress is not moved here, because Held needs it for grabs on later layouts.
    auto outcome = connection_->grabKeysym(*keysym, xModifiers(modifiers), onPress);
    switch (outcome.result) {
    case X11Connection::GrabResult::grabbed: {
        held_ = std::make_unique<Held>(Held{*keysym, xModifiers(modifiers), std::move(onPress), std::move(outcome.grab), {}});
        // Another layout may put the symbol on another key: the grab moves with it.
        held_->keyboardChanged = connection_->keyboardChanged.subscribe([this] { followLayout(); });
        return Result::grabbed;
    }
    case X11Connection::GrabResult::taken:
        return Result::taken;
    case X11Connection::GrabResult::noSuchKey:
    case X11Connection::GrabResult::failed:
        break;
    }
    return Result::unavailable;
}

void X11GlobalKeyGrab::followLayout()
{
    if (!held_ || !connection_)
        return;
    const auto codes = connection_->keycodesFor(held_->keysym);
    // The same key still gives the symbol, so the grab stays without a gap.
    if (held_->grab && !codes.empty() && codes.front() == held_->grab->keycode())
        return;
    // The old key is given up before the new one is tried, as it no longer stands for the
    // shortcut.
    held_->grab.reset();
    if (codes.empty()) {
        // Held in waiting: the shortcut comes back with a layout that has the key.
        qCWarning(log::workspace(), "no layout of the keyboard has a key for the shortcut's symbol 0x%x; it waits for one that has",
                  held_->keysym);
        return;
    }
    // On failure the grab stays null, so the check above lets the next keyboard change try again.
    auto outcome = connection_->grabKey(codes.front(), held_->modifiers, held_->onPress);
    if (outcome.result == X11Connection::GrabResult::grabbed)
        held_->grab = std::move(outcome.grab);
    else
        qCWarning(log::workspace(), "the shortcut's key on the new keyboard layout could not be grabbed (%s)",
                  outcome.result == X11Connection::GrabResult::taken ? "another application holds it" : "refused");
}

void X11GlobalKeyGrab::release() { held_.reset(); }

// X key codes start at 8, so 0 cannot be mistaken for a key.
std::uint8_t X11GlobalKeyGrab::heldKeycode() const { return held_ && held_->grab ? held_->grab->keycode() : 0; }

} // namespace orvo
