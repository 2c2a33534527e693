#pragma once

#include <QHash>
#include <QString>

namespace orvo {

// Keeps one application from being reported again within the window. In memory only.
class QuitFailureNotificationLimiter {
public:
    explicit QuitFailureNotificationLimiter(double window);

    // True when the application was not let through within the last `window` seconds before `now`
    // (monotonic seconds, so a clock set back cannot silence reports); a true answer for a non-empty
    // name records `now`. Suppressed calls do not extend the window.
    bool shouldNotify(const QString& appName, double now);

    double window() const { return window_; }

    // Trimmed and lower-cased: the key that names one application.
    static QString normalizedName(const QString& appName);

private:
    double window_;
    QHash<QString, double> lastNotificationByAppName_;
};

} // namespace orvo
