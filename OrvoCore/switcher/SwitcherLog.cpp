/*
 * Provides the two logging categories, each built on first use and then shared by its callers.
 */
#include "switcher/SwitcherLog.h"

namespace orvo::log {

const QLoggingCategory& windowHUD()
{
    static const QLoggingCategory category("com.brumix.Orvo.WindowHUD");
    return category;
}

const QLoggingCategory& hotKeys()
{
    static const QLoggingCategory category("com.brumix.Orvo.HotKeys");
    return category;
}

} // namespace orvo::log
