/*
 * Turns a suggestion into a passive notification without sound and reports whether the
 * notification center accepted it. The request gets an identifier fixed by application and kind,
 * user info from which the suggestion manager can later apply the offer, and, where one can be
 * made, the application's icon as a PNG file in the cache directory. The offer then waits for the
 * center's completion, whose outcome becomes the result.
 */
#include "protection/UserNotificationSmartSuggestionNotifier.h"

#include "history/NotificationManager.h"
#include "platform/Continuation.h"
#include "platform/AtomicFile.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/PrivateFile.h"
#include "processes/AppIconLoader.h"
#include "vocabulary/AppInfo.h"

#include <QBuffer>

namespace orvo {

namespace {

// Answers false if the center drops the completion without calling it, so no waiter hangs.
struct AcceptanceAnswer {
    Continuation<bool> accepted;
    // Runs after a normal answer as well, so it relies on the first resume being the one that
    // counts.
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
    // The same application and kind give the same identifier at each offer, so a notification can
    // be addressed later without storing anything about it.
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
    // SmartSuggestionManager reads the last three entries back by these names and expects strings,
    // so a key changed here must change there too.
    request.userInfo = {
        {QStringLiteral("target"), QStringLiteral("smartGuardSuggestion")},
        {QStringLiteral("bundleId"), suggestion.bundleIdentifier},
        {QStringLiteral("appName"), suggestion.appName},
        {QStringLiteral("suggestionKind"), rawValue(suggestion.kind)},
    };
    return request;
}

QString UserNotificationSmartSuggestionNotifier::iconFileName(const QString& baseIdentifier)
{
    QString name = baseIdentifier;
    // Replacing separators keeps the name a single path component inside the icon directory: "a/b
    // c" becomes "a_b_c.png".
    for (QChar& c : name)
        if (!c.isLetterOrNumber() && c != QLatin1Char('.') && c != QLatin1Char('-') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    return name + QStringLiteral(".png");
}

// Whatever fails here, the result is no attachment, and the notification is still offered without
// a picture.
std::optional<QString> UserNotificationSmartSuggestionNotifier::makeAppIconAttachment(const QString& bundleIdentifier)
{
    const QString base = AppInfo::baseBundleIdentifier(bundleIdentifier);
    if (base.trimmed().isEmpty())
        return std::nullopt;
    const auto image = AppIconLoader::shared().renderIcon(base, std::nullopt, kIconPixels);
    if (!image)
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image->save(&buffer, "PNG"))
        return std::nullopt;
    const QString path = paths::cacheHome() + QStringLiteral("/OrvoNotificationIcons/") + iconFileName(base);
    const PrivateFileRead current = readPrivateFile(path, png.size() + 1);
    // An unchanged icon keeps its file. A missing, unreadable or different one falls through to
    // the write below.
    if (current.ok() && current.bytes == png)
        return path;
    QString error;
    if (!writeFileAtomically(path, png, FilePrivacy::privateToUser, &error)) {
        qCWarning(log::smartSuggestions(), "suggestion icon not written: %s", qUtf8Printable(error));
        return std::nullopt;
    }
    return path;
}

QCoro::Task<bool> UserNotificationSmartSuggestionNotifier::notifySmartGuardSuggestion(SmartGuardSuggestion suggestion)
{
    auto answer = std::make_shared<AcceptanceAnswer>();
    // The coroutine waits on its own copy of the continuation, so it need not keep the
    // AcceptanceAnswer alive.
    const Continuation<bool> accepted = answer->accepted;
    // Resolved at each offer rather than in the constructor when no center was given.
    UserNotificationCenter& center = center_ ? *center_ : NotificationManager::shared().center();
    UserNotificationRequest request = makeRequest(suggestion);
    request.imagePath = makeAppIconAttachment(suggestion.bundleIdentifier);
    center.add(request, [answer](const std::optional<UserNotificationError>& error) {
        if (error)
            qCWarning(log::smartSuggestions(), "smart suggestion not shown: %s", qUtf8Printable(error->localizedDescription));
        // No error means that the center took the request, not that the user has seen it.
        answer->accepted.resume(!error);
    });
    // Leaves ownership of the answer to the completion. If that is destroyed uncalled, the last
    // reference goes and the destructor answers false; a reference still held here across the
    // await would prevent that, and the wait would never end.
    answer.reset();
    const bool shown = co_await accepted.wait();
    co_return shown;
}

} // namespace orvo
