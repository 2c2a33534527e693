#include "switcher/ShortcutKeys.h"

#include "platform/CoreBundle.h"

#include <map>

namespace orvo::shortcutkeys {

std::uint32_t carbonModifiers(std::uint64_t eventFlags)
{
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

QString modifierSymbols(std::uint64_t eventFlags)
{
    QString out;
    if (eventFlags & kControl)
        out += QStringLiteral("⌃");
    if (eventFlags & kOption)
        out += QStringLiteral("⌥");
    if (eventFlags & kShift)
        out += QStringLiteral("⇧");
    if (eventFlags & kCommand)
        out += QStringLiteral("⌘");
    return out;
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
    static const std::map<std::uint16_t, const char*> characters = [] {
        std::map<std::uint16_t, const char*> table;
        const char* const first[] = {"A", "S", "D", "F", "H", "G", "Z", "X", "C", "V"};
        for (int i = 0; i < 10; ++i)
            table[std::uint16_t(i)] = first[i];
        const char* const second[] = {"B", "Q", "W", "E", "R", "Y", "T", "1", "2", "3", "4", "6", "5", "=", "9",
                                      "7", "-", "8", "0", "]", "O", "U", "[", "I", "P"};
        for (int i = 0; i < 25; ++i)
            table[std::uint16_t(11 + i)] = second[i];
        const char* const third[] = {"L", "J", "'", "K", ";", "\\", ",", "/", "N", "M", "."};
        for (int i = 0; i < 11; ++i)
            table[std::uint16_t(37 + i)] = third[i];
        table[50] = "`";
        return table;
    }();
    const auto it = characters.find(keyCode);
    if (it != characters.end())
        return QString::fromLatin1(it->second);
    return QStringLiteral("Key ") + QString::number(keyCode);
}

QString displayText(std::uint16_t keyCode, std::uint64_t eventFlags) { return modifierSymbols(eventFlags) + keyName(keyCode); }

} // namespace orvo::shortcutkeys
