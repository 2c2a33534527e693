#pragma once

#include "platform/Signal.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

namespace orvo {

// How insistently a notification is presented.
enum class NotificationInterruptionLevel { passive = 0, active = 1, timeSensitive = 2 };

// One button of a notification category.
struct UserNotificationAction {
    enum Option : int { authenticationRequired = 1, destructive = 2, foreground = 4 };

    QString identifier;
    QString title;
    int options = 0;

    bool operator==(const UserNotificationAction&) const = default;
};

// A named set of buttons that requests refer to by identifier.
struct UserNotificationCategory {
    QString identifier;
    std::vector<UserNotificationAction> actions;

    bool operator==(const UserNotificationCategory&) const = default;
};

// One notification to show at once. The user info never leaves this process: it comes back with
// the user's response.
struct UserNotificationRequest {
    // The desktop's sound for a newly arrived message.
    static QString defaultSoundName() { return QStringLiteral("message-new-instant"); }

    QString identifier;
    QString title;
    QString body; // plain text
    QVariantMap userInfo;
    QString categoryIdentifier;
    NotificationInterruptionLevel interruptionLevel = NotificationInterruptionLevel::active;
    std::optional<QString> soundName;
    // An image file shown with the notification (the attachment), such as an application's icon.
    std::optional<QString> imagePath;
};

// The user picked an action of a notification, or clicked it (defaultActionIdentifier).
struct UserNotificationResponse {
    QString actionIdentifier;
    QString notificationIdentifier;
    QString categoryIdentifier;
    QVariantMap userInfo;
};

struct UserNotificationError {
    QString localizedDescription;
};

// The desktop's notification service. Completions run later on the main thread, never inside the
// call that takes them.
class UserNotificationCenter {
public:
    enum AuthorizationOption : int { badge = 1, sound = 2, alert = 4 };

    // The action identifier of a click on the notification itself.
    static QString defaultActionIdentifier() { return QStringLiteral("default"); }

    // Empty when the service accepted the request.
    using AddCompletion = std::function<void(const std::optional<UserNotificationError>&)>;
    using RequestsCompletion = std::function<void(const std::vector<UserNotificationRequest>&)>;
    using AuthorizationCompletion = std::function<void(bool granted, const std::optional<UserNotificationError>&)>;

    virtual ~UserNotificationCenter() = default;

    // The process's center: the desktop's unless a test installed another.
    static UserNotificationCenter& current();
    static void setCurrent(UserNotificationCenter* center);

    // Replaces every category registered before.
    virtual void setNotificationCategories(const std::vector<UserNotificationCategory>& categories) = 0;
    // Shows the request; a request with the identifier of one still shown replaces it.
    virtual void add(const UserNotificationRequest& request, AddCompletion completion = {}) = 0;
    // Pending: added, but not yet accepted by the service.
    virtual void removePendingNotificationRequests(const QStringList& identifiers) = 0;
    virtual void removeDeliveredNotifications(const QStringList& identifiers) = 0;
    virtual void getPendingNotificationRequests(RequestsCompletion completion) = 0;
    virtual void getDeliveredNotifications(RequestsCompletion completion) = 0;
    virtual void requestAuthorization(int options, AuthorizationCompletion completion) = 0;

    // Delivered on the main thread.
    Signal<const UserNotificationResponse&> didReceiveResponse;
};

} // namespace orvo
