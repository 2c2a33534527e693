/*
 * Runs the sequence of offer, click, installation and outcome on top of desktop notifications.
 * offer listens to the center's responses and posts the request; a matching response sets
 * installing_ and starts install, a coroutine that awaits the installer and posts the result under
 * a second identifier. installing_ turns away further offers and clicks during a run, and alive_
 * tells the coroutine whether this object was destroyed while it waited.
 */
#include "helperclient/HelperInstallPrompt.h"

#include "helperclient/HelperToolClient.h"
#include "helperclient/HelperToolInstaller.h"
#include "platform/StringTables.h"
#include "platform/HelperLogging.h"

namespace orvo {

const QString HelperInstallPrompt::offerIdentifier = QStringLiteral("orvo.helperInstall");
const QString HelperInstallPrompt::resultIdentifier = QStringLiteral("orvo.helperInstall.result");

namespace {

const QString kHelperPromptTargetKey = QStringLiteral("target");
const QString kHelperPromptTargetValue = QStringLiteral("helperInstall");

} // namespace

HelperInstallPrompt::HelperInstallPrompt(HelperToolInstaller* installer, UserNotificationCenter* center)
    : installer_(installer), center_(center)
{
}

// The coroutine holds its own share of the flag, so it can still read it after this object is
// gone.
HelperInstallPrompt::~HelperInstallPrompt() { *alive_ = false; }

HelperInstallPrompt& HelperInstallPrompt::shared()
{
    // Never destroyed: an installation may still be under way when the statics go.
    static auto* prompt = new HelperInstallPrompt();
    return *prompt;
}

HelperToolInstaller& HelperInstallPrompt::installer() const { return installer_ ? *installer_ : HelperToolInstaller::shared(); }

UserNotificationCenter& HelperInstallPrompt::center() const { return center_ ? *center_ : UserNotificationCenter::current(); }

void HelperInstallPrompt::offer(const QVariantMap& userInfo)
{
    if (installing_) {
        qCInfo(log::helperToolInstaller) << "an installation of the helper is already running";
        return;
    }
    // The answers come from the center that shows the offer.
    if (subscribedTo_ != &center()) {
        subscribedTo_ = &center();
        responses_ = center().didReceiveResponse.subscribe([this](const UserNotificationResponse& response) { onResponse(response); });
    }
    const QVariant isUpdate = userInfo.value(QStringLiteral("isUpdate"));
    // Only a real Bool counts: a string "true" or a number 1 leaves isUpdate_ false and picks the
    // install wording.
    isUpdate_ = isUpdate.typeId() == QMetaType::Bool && isUpdate.toBool();

    UserNotificationRequest request;
    request.identifier = offerIdentifier;
    request.title = localizedString(isUpdate_ ? QStringLiteral("Update Helper Tool") : QStringLiteral("Install Helper Tool"));
    request.body = localizedString(QStringLiteral("Requires Admin Password"));
    request.userInfo = {{kHelperPromptTargetKey, kHelperPromptTargetValue}};
    request.soundName = UserNotificationRequest::defaultSoundName();
    center().add(request, [](const std::optional<UserNotificationError>& error) {
        if (error)
            qCWarning(log::helperToolInstaller, "cannot offer the helper installation: %s", qUtf8Printable(error->localizedDescription));
    });
}

void HelperInstallPrompt::onResponse(const UserNotificationResponse& response)
{
    const QVariant target = response.userInfo.value(kHelperPromptTargetKey);
    // The center can report responses to other notifications too, so the identifier and the target
    // must both match.
    if (response.notificationIdentifier != offerIdentifier || target.typeId() != QMetaType::QString || target.toString() != kHelperPromptTargetValue)
        return;
    // A second click on the offer while the first installation runs is ignored.
    if (installing_)
        return;
    // Set before install starts, so that no other response can start a second run during its wait.
    installing_ = true;
    center().removeDeliveredNotifications({offerIdentifier});
    install();
}

QCoro::Task<void> HelperInstallPrompt::install()
{
    // Copied to the coroutine before the wait, since alive_ itself cannot be reached once the
    // object is destroyed.
    const auto alive = alive_;
    const std::optional<QString> failure = co_await installer().installTellingWhyNot();
    // Members may be touched only after this check.
    if (!*alive)
        co_return;
    installing_ = false;
    if (!failure) {
        qCInfo(log::helperToolInstaller) << "the helper was installed";
        tell(localizedString(QStringLiteral("Install Success")), QString());
        co_return;
    }
    tell(localizedString(QStringLiteral("Install Failed")), *failure);
}

void HelperInstallPrompt::tell(const QString& title, const QString& body)
{
    UserNotificationRequest request;
    request.identifier = resultIdentifier;
    request.title = title;
    request.body = body;
    request.soundName = UserNotificationRequest::defaultSoundName();
    center().add(request, [](const std::optional<UserNotificationError>& error) {
        if (error)
            qCWarning(log::helperToolInstaller, "cannot tell the installation's outcome: %s", qUtf8Printable(error->localizedDescription));
    });
}

} // namespace orvo
