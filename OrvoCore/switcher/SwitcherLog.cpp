#include "switcher/SwitcherLog.h"

namespace orvo::log {

const QLoggingCategory& windowHUD()
{
    static const QLoggingCategory category("orvo.windowhud");
    return category;
}

const QLoggingCategory& hotKeys()
{
    static const QLoggingCategory category("orvo.hotkeys");
    return category;
}

} // namespace orvo::log
