#pragma once

#include "platform/UserNotificationCenter.h"
#include "protection/SmartSuggestionNotifying.h"

#include <memory>
#include <optional>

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

    static constexpr int kIconPixels = 128;
    // The application's icon (of its base identifier) as a PNG of 128 pixels a side in the folder
    // "OrvoNotificationIcons" of the user's cache, rewritten only when its bytes change. None when
    // the application has no icon here or the file cannot be written.
    static std::optional<QString> makeAppIconAttachment(const QString& bundleIdentifier);
    // The file name of that icon: the base identifier with every character other than a letter, a
    // digit, ".", "-" or "_" replaced by "_", then ".png".
    static QString iconFileName(const QString& baseIdentifier);

private:
    UserNotificationCenter* center_;
};

} // namespace orvo
