#include "protection/UserNotificationSmartSuggestionNotifier.h"

#include "history/NotificationManager.h"
#include "platform/Continuation.h"
#include "platform/Logging.h"

namespace orvo {

namespace {

// Answers false if the center drops the completion without calling it, so no waiter hangs.
struct AcceptanceAnswer {
    Continuation<bool> accepted;
    ~AcceptanceAnswer() { accepted.resume(false); }
};

} // namespace

UserNotificationSmartSuggestionNotifier::UserNotificationSmartSuggestionNotifier(UserNotificationCenter* center)
    : center_(center)
{
}

const std::shared_ptr<UserNotificationSmartSuggestionNotifier>& UserNotificationSmartSuggestionNotifier::shared()
{
    static const auto notifier = std::make_shared<UserNotificationSmartSuggestionNotifier>();
    return notifier;
}

QString UserNotificationSmartSuggestionNotifier::requestIdentifier(const QString& bundleIdentifier, SmartSuggestionKind kind)
{
    return QStringLiteral("smart_suggestion_") + bundleIdentifier + QStringLiteral("_") + rawValue(kind);
}

UserNotificationRequest UserNotificationSmartSuggestionNotifier::makeRequest(const SmartGuardSuggestion& suggestion)
{
    UserNotificationRequest request;
    request.identifier = requestIdentifier(suggestion.bundleIdentifier, suggestion.kind);
    request.title = notificationTitle(suggestion.kind, suggestion.appName);
    request.body = notificationBody(suggestion.kind, suggestion.appName);
    request.categoryIdentifier = notificationCategoryIdentifier(suggestion.kind);
    request.interruptionLevel = NotificationInterruptionLevel::passive;
    request.soundName = std::nullopt;
    request.userInfo = {
        {QStringLiteral("target"), QStringLiteral("smartGuardSuggestion")},
        {QStringLiteral("bundleId"), suggestion.bundleIdentifier},
        {QStringLiteral("appName"), suggestion.appName},
        {QStringLiteral("suggestionKind"), rawValue(suggestion.kind)},
    };
    return request;
}

QCoro::Task<bool> UserNotificationSmartSuggestionNotifier::notifySmartGuardSuggestion(SmartGuardSuggestion suggestion)
{
    auto answer = std::make_shared<AcceptanceAnswer>();
    const Continuation<bool> accepted = answer->accepted;
    UserNotificationCenter& center = center_ ? *center_ : NotificationManager::shared().center();
    center.add(makeRequest(suggestion), [answer](const std::optional<UserNotificationError>& error) {
        if (error)
            qCWarning(log::smartSuggestions(), "smart suggestion not shown: %s", qUtf8Printable(error->localizedDescription));
        answer->accepted.resume(!error);
    });
    answer.reset();
    const bool shown = co_await accepted.wait();
    co_return shown;
}

} // namespace orvo
