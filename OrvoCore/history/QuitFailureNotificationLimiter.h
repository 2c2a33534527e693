#pragma once

#include "platform/Date.h"

#include <QHash>
#include <QString>

namespace orvo {

// Keeps one application from being reported again within the window. In memory only.
class QuitFailureNotificationLimiter {
public:
    explicit QuitFailureNotificationLimiter(double window);

    // True when the application was not let through within the last `window` seconds before `now`;
    // a true answer for a non-empty name records `now`. Suppressed calls do not extend the window.
    bool shouldNotify(const QString& appName, Date now);

    double window() const { return window_; }

    // Trimmed and lower-cased: the key that names one application.
    static QString normalizedName(const QString& appName);

private:
    double window_;
    QHash<QString, Date> lastNotificationByAppName_;
};

} // namespace orvo
