#pragma once

#include <QStringList>

namespace orvo {

// Withdraws suggestion notifications once one was accepted.
class SmartSuggestionNotificationManaging {
public:
    virtual ~SmartSuggestionNotificationManaging() = default;
    virtual void removePendingNotificationRequests(const QStringList& identifiers) = 0;
    virtual void removeDeliveredNotifications(const QStringList& identifiers) = 0;
};

} // namespace orvo
