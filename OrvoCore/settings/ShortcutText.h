#pragma once

#include <QString>

#include <cstdint>

namespace orvo {

// A shortcut in the desktop's words: the held modifiers (event flags) in the order Ctrl, Alt,
// Shift, Super, then the key or button, joined by "+": "Alt+W", "Ctrl+Shift+K", "Super+Q". An
// empty key leaves the modifiers held so far: "Alt+". Every shortcut shown goes through here.
QString shortcutText(std::uint64_t modifiers, const QString& key);

} // namespace orvo
