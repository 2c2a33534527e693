/*
 * Stores per normalized name the time of the last report let through and measures the next call
 * against it.
 */
#include "history/QuitFailureNotificationLimiter.h"

namespace orvo {

QuitFailureNotificationLimiter::QuitFailureNotificationLimiter(double window) : window_(window) {}

QString QuitFailureNotificationLimiter::normalizedName(const QString& appName) { return appName.trimmed().toLower(); }

bool QuitFailureNotificationLimiter::shouldNotify(const QString& appName, double now)
{
    const QString key = normalizedName(appName);
    if (key.isEmpty())
        return true;
    if (auto it = lastNotificationByAppName_.constFind(key); it != lastNotificationByAppName_.constEnd()) {
        // With a window of 60, a report at 100 blocks one at 159 and lets one at 160 through.
        if (now - *it < window_)
            return false;
    }
    lastNotificationByAppName_.insert(key, now);
    return true;
}

} // namespace orvo
