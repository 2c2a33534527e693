#include "switcher/ShortcutKeys.h"

#include "platform/StringTables.h"
#include "settings/ShortcutText.h"

#include <QtCore/qnamespace.h>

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

QString displayText(std::uint16_t keyCode, std::uint64_t eventFlags) { return shortcutText(eventFlags, keyName(keyCode)); }

std::uint64_t fromQtModifiers(int qtModifiers)
{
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

std::uint16_t fromQtKey(int qtKey)
{
    static const std::map<int, std::uint16_t> table = [] {
        std::map<int, std::uint16_t> keys{{Qt::Key_Return, 36}, {Qt::Key_Enter, 36}, {Qt::Key_Tab, 48},   {Qt::Key_Space, 49},
                                          {Qt::Key_Backspace, 51}, {Qt::Key_Escape, 53}, {Qt::Key_Delete, 117}, {Qt::Key_Left, 123},
                                          {Qt::Key_Right, 124}, {Qt::Key_Down, 125}, {Qt::Key_Up, 126},   {Qt::Key_F1, 122},
                                          {Qt::Key_F2, 120},    {Qt::Key_F3, 99},     {Qt::Key_F4, 118},   {Qt::Key_F5, 96},
                                          {Qt::Key_F6, 97},     {Qt::Key_F7, 98},     {Qt::Key_F8, 100},   {Qt::Key_F9, 101},
                                          {Qt::Key_F10, 109},   {Qt::Key_F11, 103},   {Qt::Key_F12, 111}};
        // The printable keys by the character the US layout gives them.
        for (std::uint16_t code = 0; code <= 50; ++code) {
            const QString name = keyName(code);
            if (name.size() == 1 && name.at(0).unicode() < 0x80 && !keys.count(name.at(0).unicode()))
                keys[name.at(0).unicode()] = code;
        }
        return keys;
    }();
    const auto it = table.find(qtKey);
    return it == table.end() ? 0xffff : it->second;
}

} // namespace orvo::shortcutkeys
