/*
 * Turns the request into an in-process notification and answers a localised text that does not
 * depend on what the observers did with it.
 */
#include "appcore/QuitAllIntent.h"

#include "platform/StringTables.h"
#include "platform/NotificationCenter.h"
#include "settings/AppNotifications.h"

namespace orvo {

QString QuitAllIntent::title() { return StringTables::localizedCore().localizedString(QStringLiteral("全部退出")); }

QString QuitAllIntent::perform()
{
    NotificationCenter::defaultCenter().post(AppNotifications::quitAllRequested);
    return StringTables::localizedCore().localizedString(QStringLiteral("正在清理系统内存..."));
}

} // namespace orvo
