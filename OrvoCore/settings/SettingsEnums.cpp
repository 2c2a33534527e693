/*
 * Turns two settings enums into localized text for display. Each switch covers all enumerators and
 * has no default, so a compiler can warn when a new one lacks its case.
 */
#include "settings/SettingsEnums.h"

#include "platform/StringTables.h"

namespace orvo {

QString label(ResourceDisplayType type)
{
    switch (type) {
    case ResourceDisplayType::cpu: return localizedString(QStringLiteral("CPU"));
    case ResourceDisplayType::memory: return localizedString(QStringLiteral("Memory"));
    }
    // Reached only by a value outside the enumerators, which gives an empty string.
    return {};
}

QString displayName(WindowHUDMouseButton button)
{
    switch (button) {
    case WindowHUDMouseButton::none: return localizedString(QStringLiteral("Disabled"));
    case WindowHUDMouseButton::middle: return localizedString(QStringLiteral("Middle Button"));
    case WindowHUDMouseButton::sideBack: return localizedString(QStringLiteral("Side Back Button"));
    case WindowHUDMouseButton::sideForward: return localizedString(QStringLiteral("Side Forward Button"));
    }
    return {};
}

} // namespace orvo
