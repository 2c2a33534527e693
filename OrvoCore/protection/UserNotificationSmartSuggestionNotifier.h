#pragma once

#include "platform/UserNotificationCenter.h"
#include "protection/SmartSuggestionNotifying.h"

#include <memory>

namespace orvo {

// Posts a suggestion as a quiet desktop notification whose one action applies it.
class UserNotificationSmartSuggestionNotifier final : public SmartSuggestionNotifying {
public:
    // Null center: the notification manager's, where the suggestion categories are registered.
    explicit UserNotificationSmartSuggestionNotifier(UserNotificationCenter* center = nullptr);

    // Lives for the whole process.
    static const std::shared_ptr<UserNotificationSmartSuggestionNotifier>& shared();

    QCoro::Task<bool> notifySmartGuardSuggestion(SmartGuardSuggestion suggestion) override;

    // "smart_suggestion_", the bundle identifier, "_", the kind's raw value.
    static QString requestIdentifier(const QString& bundleIdentifier, SmartSuggestionKind kind);
    static UserNotificationRequest makeRequest(const SmartGuardSuggestion& suggestion);

private:
    UserNotificationCenter* center_;
};

} // namespace orvo
