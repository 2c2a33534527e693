#pragma once

#include <cstdint>
#include <optional>

#include <xcb/xcb.h>

namespace orvo {

class X11Connection;

// Keys pressed in Orvo's own windows, named as its global shortcuts name keys: by the keyboard's
// key, in every layout, the layout in use first (X11Connection::keycodesFor). Qt's key follows the
// layout in use, so in a Cyrillic layout it names no Latin letter. Qt reports the X key code as a
// key event's native scan code; where an event has none (one made up in a test) or Qt does not draw
// on X11, Qt's key stands in. Main thread only.
namespace keypresses {

// The stored key code of the key: the first symbol of the table it gives in the layout in use, or
// in the first of the keyboard's other layouts that gives one. storedkeys::kNoKey for a key none
// of them names (a modifier key among them).
std::uint16_t storedKeyCode(int qtKey, std::uint32_t nativeScanCode);
// Whether the key is the one a shortcut on this stored key code is: the key its global grab holds
// in the layout in use (so a shortcut pressed again inside Orvo matches where it fired outside).
bool isShortcutKey(std::uint16_t keyCode, int qtKey, std::uint32_t nativeScanCode);

// The two on a connection of one's own, by the X key code alone; none where the keymap cannot be
// read.
std::optional<std::uint16_t> storedKeyCodeOn(X11Connection& connection, xcb_keycode_t keycode);
// The key the global grab holds for a stored key code now; none where no layout has it.
std::optional<xcb_keycode_t> shortcutKeyOn(X11Connection& connection, std::uint16_t keyCode);

} // namespace keypresses
} // namespace orvo
