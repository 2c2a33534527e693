#pragma once

#include "platform/StoredKeys.h"

#include <QString>

#include <cstdint>

namespace orvo {

// Stored shortcuts keep macOS virtual key codes and event modifier flags; these turn them into
// what the interface shows and what the hot-key layer registers.
namespace shortcutkeys {

constexpr std::uint64_t kShift = 0x20000;
constexpr std::uint64_t kControl = 0x40000;
constexpr std::uint64_t kOption = 0x80000;
constexpr std::uint64_t kCommand = 0x100000;
// The four modifiers a shortcut may hold; every other bit (Caps Lock, Fn, device bits) is dropped.
constexpr std::uint64_t kModifierMask = 0x1E0000;

// The compact mask of the hot-key registration (Command 0x100, Option 0x800, Control 0x1000,
// Shift 0x200).
std::uint32_t carbonModifiers(std::uint64_t eventFlags);
// The key's name: US-layout characters, arrows, localized names of Return, Tab, Space, Delete,
// Escape and Forward Delete, "Key <n>" for anything else.
QString keyName(std::uint16_t keyCode);
// Qt's modifiers in the stored form (Alt is Option, Super/Meta is Command).
std::uint64_t fromQtModifiers(int qtModifiers);
// The stored key code of a Qt key, by the US-layout position the stored codes use; kNoKey for a key
// without one (modifier keys among them). Keys of Orvo's windows are named by X11KeyPresses, in
// every layout; this is for keys that carry no key of the keyboard.
constexpr std::uint16_t kNoKey = storedkeys::kNoKey;
std::uint16_t fromQtKey(int qtKey);
// The shortcut as the desktop names it, e.g. "Alt+W" (shortcutText).
QString displayText(std::uint16_t keyCode, std::uint64_t eventFlags);

} // namespace shortcutkeys
} // namespace orvo
