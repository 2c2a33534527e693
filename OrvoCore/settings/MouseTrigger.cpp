/*
 * Turns a mouse trigger into the text shown to the user and into JSON and back. The display text
 * is built in two steps: the button number picks a localized name, then shortcutText() puts the
 * modifier names before it.
 */
#include "settings/MouseTrigger.h"

#include "platform/Json.h"
#include "platform/StringTables.h"
#include "settings/ShortcutText.h"

#include <QHashFunctions>
#include <QStringList>

namespace orvo {

// Tests one flag at a time, so the names keep a fixed order and other bits are ignored. With
// untranslated names, modifiers 0x60000 and the key "Middle Button" give "Ctrl+Shift+Middle
// Button".
QString shortcutText(std::uint64_t modifiers, const QString& key)
{
    QStringList parts;
    if (modifiers & 0x40000)
        parts << localizedString(QStringLiteral("Ctrl"));
    if (modifiers & 0x80000)
        parts << localizedString(QStringLiteral("Alt"));
    if (modifiers & 0x20000)
        parts << localizedString(QStringLiteral("Shift"));
    if (modifiers & 0x100000)
        parts << localizedString(QStringLiteral("Super"));
    if (parts.isEmpty())
        return key;
    parts << key;
    return parts.join(QLatin1Char('+'));
}

QString MouseTrigger::displayName() const
{
    QString button;
    switch (buttonNumber) {
    case 0: button = localizedString(QStringLiteral("Left Click")); break;
    case 1: button = localizedString(QStringLiteral("Right Click")); break;
    case 2: button = localizedString(QStringLiteral("Middle Button")); break;
    case 3: button = localizedString(QStringLiteral("Side Back Button")); break;
    case 4: button = localizedString(QStringLiteral("Side Forward Button")); break;
    default:
        // The translated format may move the number; only %d is substituted, so the text cannot inject more.
        button = localizedString(QStringLiteral("Mouse Button %d")).replace(QStringLiteral("%d"), QString::number(buttonNumber));
    }
    return shortcutText(modifiers, button);
}

std::size_t qHash(const MouseTrigger& trigger, std::size_t seed)
{
    // Covers the two fields that equality compares, so equal triggers get equal hashes under the
    // same seed.
    return qHashMulti(seed, trigger.buttonNumber, trigger.modifiers);
}

MouseTrigger JsonCoder<MouseTrigger>::decode(const Json& v)
{
    return MouseTrigger{decodeRequired<std::int64_t>(v, "buttonNumber"), decodeRequired<std::uint64_t>(v, "modifiers")};
}

// The key names must stay the same as in decode(), which asks for both.
Json JsonCoder<MouseTrigger>::encode(const MouseTrigger& v)
{
    Json out = Json::object();
    out["buttonNumber"] = v.buttonNumber;
    out["modifiers"] = v.modifiers;
    return out;
}

} // namespace orvo
