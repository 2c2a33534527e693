/*
 * Converts shortcuts between the stored form, Qt's key events, the registration mask and the text
 * shown to the user. The functions keep no state and lean on the storedkeys tables for key
 * positions.
 */
#include "switcher/ShortcutKeys.h"

#include "platform/StoredKeys.h"
#include "platform/StringTables.h"
#include "settings/ShortcutText.h"

#include <QtCore/qnamespace.h>

namespace orvo::shortcutkeys {

std::uint32_t carbonModifiers(std::uint64_t eventFlags)
{
    // Bits are mapped one by one, as the two layouts share no order: Command with Shift, 0x120000,
    // becomes 0x100 | 0x200 = 0x300. Other bits are ignored.
    std::uint32_t mask = 0;
    if (eventFlags & kCommand)
        mask |= 0x100;
    if (eventFlags & kOption)
        mask |= 0x800;
    if (eventFlags & kControl)
        mask |= 0x1000;
    if (eventFlags & kShift)
        mask |= 0x200;
    return mask;
}

QString keyName(std::uint16_t keyCode)
{
    switch (keyCode) {
    case 36: return localizedString(QStringLiteral("Return"));
    case 48: return localizedString(QStringLiteral("Tab"));
    case 49: return localizedString(QStringLiteral("Space"));
    case 51: return localizedString(QStringLiteral("Delete"));
    case 53: return localizedString(QStringLiteral("Escape"));
    case 117: return localizedString(QStringLiteral("Forward Delete"));
    case 123: return QStringLiteral("←");
    case 124: return QStringLiteral("→");
    case 125: return QStringLiteral("↓");
    case 126: return QStringLiteral("↑");
    default: break;
    }
    // The characters of a US layout by position; they do not follow the user's layout.
    const auto keysym = storedkeys::keysymOf(keyCode);
    // The open bounds admit 0x21 to 0x7e, where a keysym equals its ASCII character: 0x77 is "w"
    // and shows as "W". Space and control characters stay out.
    if (keysym && *keysym > 0x20 && *keysym < 0x7f)
        return QString(QChar(char16_t(*keysym))).toUpper();
    return QStringLiteral("Key ") + QString::number(keyCode);
}

QString displayText(std::uint16_t keyCode, std::uint64_t eventFlags) { return shortcutText(eventFlags, keyName(keyCode)); }

std::uint64_t fromQtModifiers(int qtModifiers)
{
    // Ctrl with Alt gives 0x40000 | 0x80000 = 0xC0000; Qt's keypad flag and other modifiers are
    // dropped.
    std::uint64_t flags = 0;
    if (qtModifiers & Qt::ShiftModifier)
        flags |= kShift;
    if (qtModifiers & Qt::ControlModifier)
        flags |= kControl;
    if (qtModifiers & Qt::AltModifier)
        flags |= kOption;
    if (qtModifiers & Qt::MetaModifier)
        flags |= kCommand;
    return flags;
}

std::uint16_t fromQtKey(int qtKey) { return storedkeys::codeOfQtKey(qtKey); }

} // namespace orvo::shortcutkeys
