/*
 * Matches key events to stored key codes through the X keymap, and through Qt's key where that
 * cannot answer. The two functions that take a connection do the keymap lookup; the two that take
 * a Qt key choose the connection and the fallback.
 */
#include "platform/x11/X11KeyPresses.h"

#include "platform/StoredKeys.h"
#include "platform/x11/X11Connection.h"

#include <QGuiApplication>

#include <memory>

namespace orvo::keypresses {

namespace {

// Orvo's own connection to the display Qt's windows are on (the global grabs' one), for a key event
// that carries an X key code (8 to 255); nullptr where Qt draws elsewhere.
std::shared_ptr<X11Connection> keyboardOf(std::uint32_t nativeScanCode)
{
    // The range also makes the later narrowing to xcb_keycode_t, a single byte, lossless.
    if (nativeScanCode < 8 || nativeScanCode > 255 || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    return X11Connection::forDisplay();
}

} // namespace

std::optional<std::uint16_t> storedKeyCodeOn(X11Connection& connection, xcb_keycode_t keycode)
{
    const auto keysyms = connection.keysymsOf(keycode);
    if (keysyms.empty())
        return std::nullopt;
    for (const std::uint32_t keysym : keysyms)
        if (const auto code = storedkeys::codeOfKeysym(keysym))
            return *code;
    // Unlike nullopt, this is a final answer: storedKeyCode() returns it and does not turn to Qt's
    // key.
    return storedkeys::kNoKey;
}

std::optional<xcb_keycode_t> shortcutKeyOn(X11Connection& connection, std::uint16_t keyCode)
{
    const auto keysym = storedkeys::keysymOf(keyCode);
    if (!keysym)
        return std::nullopt;
    const auto keys = connection.keycodesFor(*keysym);
    return keys.empty() ? std::nullopt : std::optional(keys.front());
}

std::uint16_t storedKeyCode(int qtKey, std::uint32_t nativeScanCode)
{
    if (const auto keyboard = keyboardOf(nativeScanCode))
        if (const auto code = storedKeyCodeOn(*keyboard, xcb_keycode_t(nativeScanCode)))
            return *code;
    return storedkeys::codeOfQtKey(qtKey);
}

bool isShortcutKey(std::uint16_t keyCode, int qtKey, std::uint32_t nativeScanCode)
{
    if (const auto keyboard = keyboardOf(nativeScanCode))
        if (const auto key = shortcutKeyOn(*keyboard, keyCode))
            return *key == nativeScanCode;
    // Without the first test, a shortcut with no key would match any key that Qt's table does not
    // know either.
    return keyCode != storedkeys::kNoKey && storedkeys::codeOfQtKey(qtKey) == keyCode;
}

} // namespace orvo::keypresses
