#include "settings/MouseTrigger.h"

#include "platform/CoreBundle.h"

#include <QHashFunctions>

namespace orvo {

QString MouseTrigger::displayName() const
{
    QString text;
    if (modifiers & 0x40000)
        text += QStringLiteral("⌃");
    if (modifiers & 0x80000)
        text += QStringLiteral("⌥");
    if (modifiers & 0x20000)
        text += QStringLiteral("⇧");
    if (modifiers & 0x100000)
        text += QStringLiteral("⌘");
    switch (buttonNumber) {
    case 0: return text + localizedString(QStringLiteral("Left Click"));
    case 1: return text + localizedString(QStringLiteral("Right Click"));
    case 2: return text + localizedString(QStringLiteral("Middle Button"));
    case 3: return text + localizedString(QStringLiteral("Side Back Button"));
    case 4: return text + localizedString(QStringLiteral("Side Forward Button"));
    default:
        // The translated format may move the number; only %d is substituted, so the text cannot inject more.
        return text + localizedString(QStringLiteral("Mouse Button %d")).replace(QStringLiteral("%d"), QString::number(buttonNumber));
    }
}

std::size_t qHash(const MouseTrigger& trigger, std::size_t seed)
{
    return qHashMulti(seed, trigger.buttonNumber, trigger.modifiers);
}

} // namespace orvo
