/*
 * Shows user notifications through the desktop's notification server over D-Bus and reports clicks
 * back. A request moves through a per-identifier record: queued behind one still being sent,
 * sending, then delivered once the server has returned its id, which a second map leads back to
 * the identifier. Sending waits until the server's capabilities have been asked for, because they
 * decide how the body is written. Signals are checked against the server's current owner and
 * against what was offered before they reach observers. Calls go through one helper with its own
 * time limit.
 */
#include "platform/freedesktop/FreedesktopNotificationCenter.h"
#include "platform/UserNotificationCenter.h"

#include "platform/Logging.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QImage>
#include <QUrl>

namespace orvo {

namespace {

const QString kDBusService = QStringLiteral("org.freedesktop.DBus");
const QString kDBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kTimeoutError = QStringLiteral("org.freedesktop.DBus.Error.Timeout");
// Made up locally so that finishSend() can tell a withdrawal from a failure of the server, which
// it logs.
const QString kWithdrawnError = QStringLiteral("com.brumix.Orvo.Error.Withdrawn");

bool isReply(const QDBusMessage& reply) { return reply.type() == QDBusMessage::ReplyMessage; }

QString errorText(const QDBusMessage& reply)
{
    const QString message = reply.errorMessage();
    return message.isEmpty() ? reply.errorName() : message;
}

// Orvo's own icon as the "image-data" hint (iiibiiay): servers such as dunst look up no icon by
// name in their default configuration, but show an image sent along. Read once; an empty variant
// when the icon cannot be read.
QVariant ownIconImage()
{
    static const QVariant image = [] {
        const QImage icon = QImage(QStringLiteral(":/orvo/app/com.brumix.Orvo.png")).convertToFormat(QImage::Format_RGBA8888);
        if (icon.isNull())
            return QVariant();
        QDBusArgument argument;
        argument.beginStructure();
        // Width, height, row length in bytes, alpha flag, bits per sample, channels, pixels: the
        // order is fixed by the hint's signature. With four channels of 8 bits, a 64-pixel-wide
        // icon has rows of 256 bytes. QByteArray copies the pixels, so they outlive the image.
        argument << qint32(icon.width()) << qint32(icon.height()) << qint32(icon.bytesPerLine()) << true << qint32(8) << qint32(4)
                 << QByteArray(reinterpret_cast<const char*>(icon.constBits()), qsizetype(icon.sizeInBytes()));
        argument.endStructure();
        return QVariant::fromValue(argument);
    }();
    return image;
}

QString senderName(const QDBusMessage& message) { return message.service().isEmpty() ? QStringLiteral("(unknown)") : message.service(); }

} // namespace

FreedesktopNotificationCenter::FreedesktopNotificationCenter(QDBusConnection connection, double callTimeoutSeconds)
    : connection_(std::move(connection))
    , timeout_(callTimeoutSeconds)
{
    if (!connection_.isConnected()) {
        qCWarning(log::notifications(), "no session bus: notifications cannot be shown");
        return;
    }
    const QString service = QString::fromLatin1(serviceName);
    // Subscribed before the owner is asked for, so a change in between is not missed.
    watcher_ = new QDBusServiceWatcher(service, connection_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, &FreedesktopNotificationCenter::onOwnerChanged);
    // Any sender: whether a signal is believed is decided against the tracked owner, not by the bus.
    connection_.connect(QString(), QString::fromLatin1(objectPath), QString::fromLatin1(interfaceName), QStringLiteral("ActionInvoked"),
                        this, SLOT(onActionInvoked(QDBusMessage)));
    connection_.connect(QString(), QString::fromLatin1(objectPath), QString::fromLatin1(interfaceName),
                        QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(QDBusMessage)));

    auto ask = QDBusMessage::createMethodCall(kDBusService, kDBusPath, kDBusService, QStringLiteral("GetNameOwner"));
    ask << service;
    call(ask, [this](const QDBusMessage& reply) {
        // The bus answers in order with its owner signals, so this answer is current when it arrives.
        if (isReply(reply) && !reply.arguments().isEmpty())
            owner_ = reply.arguments().constFirst().toString();
    });
}

// Clearing alive_ stops callbacks already handed to the scheduler by deliverLater(), whose turn
// may come after this object is gone.
FreedesktopNotificationCenter::~FreedesktopNotificationCenter()
{
    *alive_ = false;
    if (connection_.isConnected()) {
        connection_.disconnect(QString(), QString::fromLatin1(objectPath), QString::fromLatin1(interfaceName),
                               QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(QDBusMessage)));
        connection_.disconnect(QString(), QString::fromLatin1(objectPath), QString::fromLatin1(interfaceName),
                               QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(QDBusMessage)));
    }
}

QString FreedesktopNotificationCenter::escapeMarkup(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // One pass over the input, so the ampersands of inserted entities are not escaped again.
    for (QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            out += QStringLiteral("&gt;");
        else
            out += c;
    }
    return out;
}

// Replaces the earlier set. Notifications on screen keep the actions they were offered with, held
// in their own record.
void FreedesktopNotificationCenter::setNotificationCategories(const std::vector<UserNotificationCategory>& categories)
{
    categories_.clear();
    for (const auto& category : categories)
        categories_[category.identifier] = category;
}

void FreedesktopNotificationCenter::add(const UserNotificationRequest& request, AddCompletion completion)
{
    if (!connection_.isConnected()) {
        qCWarning(log::notifications(), "no session bus: notification %s not shown", qUtf8Printable(request.identifier));
        if (completion)
            deliverLater([completion] { completion(UserNotificationError{QStringLiteral("There is no session bus.")}); });
        return;
    }
    auto it = posted_.find(request.identifier);
    if (it != posted_.end() && it->second.sending) {
        // Replacing needs the server id that the earlier call has not told yet: wait for it.
        if (it->second.queued && it->second.queued->completion) {
            // Just one request waits per identifier, the latest; an older waiting one is reported
            // as failed and dropped.
            auto superseded = std::move(it->second.queued->completion);
            deliverLater([superseded] { superseded(UserNotificationError{QStringLiteral("Replaced by a newer notification before it was shown.")}); });
        }
        it->second.queued = Posted::Queued{request, std::move(completion)};
        return;
    }
    send(request, std::move(completion));
}

// The default action is included for an unknown category too; onActionInvoked() checks incoming
// keys against this list.
QStringList FreedesktopNotificationCenter::actionKeys(const QString& categoryIdentifier) const
{
    QStringList keys;
    if (auto it = categories_.find(categoryIdentifier); it != categories_.end())
        for (const auto& action : it->second.actions)
            keys << action.identifier;
    keys << defaultActionIdentifier();
    return keys;
}

void FreedesktopNotificationCenter::send(UserNotificationRequest request, AddCompletion completion)
{
    const QString identifier = request.identifier;
    auto& entry = posted_[identifier];
    // Kept apart from offeredActions until the server accepts: while a replacement is under way,
    // the old notification may still be shown and its actions count.
    entry.sendingActions = actionKeys(request.categoryIdentifier);
    entry.sending = std::move(request);
    withCapabilities([this, identifier, completion = std::move(completion)] {
        // Looked up again because the capabilities may arrive much later, when the record may have
        // changed.
        auto it = posted_.find(identifier);
        if (it == posted_.end() || !it->second.sending)
            return;
        auto& entry = it->second;
        // Withdrawn while waiting for capabilities: Notify is not sent, and the usual end of a
        // send still settles the completion and a queued request.
        if (entry.withdrawn) {
            finishSend(identifier, QDBusMessage::createError(kWithdrawnError, QStringLiteral("Withdrawn before it was shown.")), completion);
            return;
        }
        const auto& req = *entry.sending;
        // The server expects key and label in turn: an action "reply" titled "Reply" gives
        // "reply", "Reply", then the default key with an empty label.
        QStringList actions;
        if (auto category = categories_.find(req.categoryIdentifier); category != categories_.end())
            for (const auto& action : category->second.actions)
                actions << action.identifier << action.title;
        actions << defaultActionIdentifier() << QString();

        QVariantMap hints;
        // The specification wants urgency as a byte, and a D-Bus variant carries its exact type,
        // hence uchar.
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(req.interruptionLevel)));
        hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(desktopEntry));
        // A silent request must stay silent: servers play a sound of their own when not told.
        if (req.soundName)
            hints.insert(QStringLiteral("sound-name"), *req.soundName);
        else
            hints.insert(QStringLiteral("suppress-sound"), true);
        if (req.imagePath)
            hints.insert(QStringLiteral("image-path"), QUrl::fromLocalFile(*req.imagePath).toString(QUrl::FullyEncoded));
        else if (const QVariant own = ownIconImage(); own.isValid())
            hints.insert(QStringLiteral("image-data"), own);

        // The body is plain text; a server that reads markup would take "<" in a name as a tag.
        const QString body = bodyMarkup_.value_or(true) ? escapeMarkup(req.body) : req.body;

        auto message = methodCall("Notify");
        // The second argument is the id to replace: 0 shows a new notification, 17 updates number
        // 17 in place. The final -1 leaves the display time to the server.
        message << QString::fromLatin1(applicationName) << uint(entry.serverId) << QString::fromLatin1(iconName) << req.title << body << actions
                << hints << qint32(-1);
        call(
            message, [this, identifier, completion](const QDBusMessage& reply) { finishSend(identifier, reply, completion); },
            [this](const QDBusMessage& late) {
                // The caller was told it failed; do not leave it on screen.
                if (!isReply(late) || late.arguments().isEmpty())
                    return;
                // For a replacement this can be the id the record still holds, so it is forgotten
                // before the notification is closed.
                const quint32 serverId = late.arguments().constFirst().toUInt();
                forgetServerId(serverId);
                closeServerNotification(serverId);
            });
    });
}

// Ends a send, successful or not, and starts the queued one. The completion runs last: it may call
// back into this object, whose records are settled by then.
void FreedesktopNotificationCenter::finishSend(const QString& identifier, const QDBusMessage& reply, const AddCompletion& completion)
{
    auto it = posted_.find(identifier);
    if (it == posted_.end() || !it->second.sending)
        return;
    auto& entry = it->second;
    UserNotificationRequest request = std::move(*entry.sending);
    entry.sending.reset();

    std::optional<UserNotificationError> error;
    // Servers hand out ids above 0, so 0 stands for failure here.
    const quint32 serverId = isReply(reply) && !reply.arguments().isEmpty() ? reply.arguments().constFirst().toUInt() : 0;
    if (serverId != 0) {
        // A server may answer a replacement with a new id, say 18 for 17; the old entry must go,
        // or a late signal for 17 would still find this identifier.
        if (entry.serverId != 0 && entry.serverId != serverId)
            byServerId_.erase(entry.serverId);
        entry.serverId = serverId;
        entry.delivered = std::move(request);
        entry.offeredActions = entry.sendingActions;
        byServerId_[serverId] = identifier;
        // Withdrawn while Notify was under way: the server has accepted it, so it has to be closed
        // again. forgetServerId() may erase the record, so entry must not be used after this and
        // the record is looked up afresh below.
        if (entry.withdrawn) {
            forgetServerId(serverId);
            closeServerNotification(serverId);
        }
    } else {
        // A failed replacement leaves delivered and serverId as they were, since they describe the
        // earlier notification.
        const QString text = isReply(reply) ? QStringLiteral("The notification server answered without an id.") : errorText(reply);
        if (reply.errorName() != kWithdrawnError)
            qCWarning(log::notifications(), "notification server did not show %s: %s", qUtf8Printable(identifier), qUtf8Printable(text));
        error = UserNotificationError{text};
    }

    it = posted_.find(identifier);
    if (it != posted_.end()) {
        // Cleared before the queued request goes out, which would otherwise be taken for withdrawn
        // itself.
        it->second.withdrawn = false;
        if (it->second.queued) {
            auto next = std::move(*it->second.queued);
            it->second.queued.reset();
            send(std::move(next.request), std::move(next.completion));
        } else if (!it->second.delivered && !it->second.sending) {
            posted_.erase(it);
        }
    }
    if (completion)
        completion(error);
}

// Covers what is not yet shown. A queued request can be dropped here; one under way is marked, and
// finishSend() or the capabilities callback deals with it.
void FreedesktopNotificationCenter::removePendingNotificationRequests(const QStringList& identifiers)
{
    for (const auto& identifier : identifiers) {
        auto it = posted_.find(identifier);
        if (it == posted_.end())
            continue;
        if (it->second.queued) {
            if (auto dropped = std::move(it->second.queued->completion))
                deliverLater([dropped] { dropped(UserNotificationError{QStringLiteral("Withdrawn before it was shown.")}); });
            it->second.queued.reset();
        }
        if (it->second.sending)
            it->second.withdrawn = true;
    }
}

void FreedesktopNotificationCenter::removeDeliveredNotifications(const QStringList& identifiers)
{
    for (const auto& identifier : identifiers) {
        auto it = posted_.find(identifier);
        if (it == posted_.end() || it->second.serverId == 0)
            continue;
        // Copied first, since forgetServerId() zeroes the field and may erase the record. A
        // NotificationClosed that follows then finds no entry and is ignored.
        const quint32 serverId = it->second.serverId;
        forgetServerId(serverId);
        closeServerNotification(serverId);
    }
}

// Cuts the link between a server id and its identifier. The record survives while a request is
// being sent or queued under the same identifier.
void FreedesktopNotificationCenter::forgetServerId(quint32 serverId)
{
    auto byId = byServerId_.find(serverId);
    if (byId == byServerId_.end())
        return;
    // Looked up before the erase, which destroys the identifier in byId.
    auto it = posted_.find(byId->second);
    byServerId_.erase(byId);
    if (it == posted_.end())
        return;
    it->second.serverId = 0;
    it->second.delivered.reset();
    it->second.offeredActions.clear();
    if (!it->second.sending && !it->second.queued)
        posted_.erase(it);
}

void FreedesktopNotificationCenter::closeServerNotification(quint32 serverId)
{
    auto message = methodCall("CloseNotification");
    message << uint(serverId);
    call(message, [serverId](const QDBusMessage& reply) {
        if (!isReply(reply))
            qCDebug(log::notifications(), "closing notification %u failed: %s", serverId, qUtf8Printable(errorText(reply)));
    });
}

// One identifier can yield two requests, one being sent and one queued behind it; a withdrawn one
// is left out.
void FreedesktopNotificationCenter::getPendingNotificationRequests(RequestsCompletion completion)
{
    std::vector<UserNotificationRequest> requests;
    for (const auto& [identifier, entry] : posted_) {
        if (entry.sending && !entry.withdrawn)
            requests.push_back(*entry.sending);
        if (entry.queued)
            requests.push_back(entry.queued->request);
    }
    if (completion)
        deliverLater([completion, requests = std::move(requests)] { completion(requests); });
}

void FreedesktopNotificationCenter::getDeliveredNotifications(RequestsCompletion completion)
{
    std::vector<UserNotificationRequest> requests;
    for (const auto& [identifier, entry] : posted_)
        if (entry.delivered)
            requests.push_back(*entry.delivered);
    if (completion)
        deliverLater([completion, requests = std::move(requests)] { completion(requests); });
}

// There is no permission prompt here: a server that answers counts as consent, and the integer
// argument is ignored. The answer also refreshes bodyMarkup_ for later sends.
void FreedesktopNotificationCenter::requestAuthorization(int, AuthorizationCompletion completion)
{
    if (!connection_.isConnected()) {
        if (completion)
            deliverLater([completion] { completion(false, UserNotificationError{QStringLiteral("There is no session bus.")}); });
        return;
    }
    call(methodCall("GetCapabilities"), [this, completion](const QDBusMessage& reply) {
        if (isReply(reply) && !reply.arguments().isEmpty())
            bodyMarkup_ = qdbus_cast<QStringList>(reply.arguments().constFirst()).contains(QStringLiteral("body-markup"));
        if (!completion)
            return;
        if (isReply(reply))
            completion(true, std::nullopt);
        else
            completion(false, UserNotificationError{errorText(reply)});
    });
}

// Runs next at once when the capabilities are known, otherwise after one shared query. A failed
// query leaves bodyMarkup_ empty, so a later send asks again.
void FreedesktopNotificationCenter::withCapabilities(std::function<void()> next)
{
    if (bodyMarkup_) {
        next();
        return;
    }
    waitingForCapabilities_.push_back(std::move(next));
    if (capabilitiesInFlight_)
        return;
    capabilitiesInFlight_ = true;
    call(methodCall("GetCapabilities"), [this](const QDBusMessage& reply) {
        // Cleared before the callbacks run, so that one of them can start a new query.
        capabilitiesInFlight_ = false;
        if (isReply(reply) && !reply.arguments().isEmpty())
            bodyMarkup_ = qdbus_cast<QStringList>(reply.arguments().constFirst()).contains(QStringLiteral("body-markup"));
        else
            qCDebug(log::notifications(), "notification server capabilities unknown: %s", qUtf8Printable(errorText(reply)));
        // Without an answer the body is escaped: literal entities are better than lost text.
        auto waiting = std::exchange(waitingForCapabilities_, {});
        // The list was moved out first because a callback can append to it: a withdrawn send
        // starts its queued successor, which waits here again if the query failed.
        for (auto& fn : waiting)
            fn();
    });
}

// Signals carry the sender's unique bus name, such as ":1.42", which is what owner_ holds. The
// empty test keeps a message without a sender from matching while no server is known.
bool FreedesktopNotificationCenter::isFromServer(const QDBusMessage& message) const
{
    return !owner_.isEmpty() && message.service() == owner_;
}

void FreedesktopNotificationCenter::onActionInvoked(const QDBusMessage& message)
{
    if (!isFromServer(message)) {
        qCDebug(log::notifications(), "ignoring ActionInvoked from %s: not the notification server", qUtf8Printable(senderName(message)));
        return;
    }
    const auto args = message.arguments();
    if (message.signature() != QStringLiteral("us")) {
        qCDebug(log::notifications(), "ignoring ActionInvoked with arguments %s", qUtf8Printable(message.signature()));
        return;
    }
    const quint32 serverId = args.at(0).toUInt();
    const QString key = args.at(1).toString();
    auto byId = byServerId_.find(serverId);
    if (byId == byServerId_.end()) {
        qCDebug(log::notifications(), "ignoring ActionInvoked for notification %u: not ours", serverId);
        return;
    }
    const auto& entry = posted_.at(byId->second);
    // A known id alone is not enough: a key outside the list offered for this notification is
    // ignored.
    if (!entry.delivered || !entry.offeredActions.contains(key)) {
        qCDebug(log::notifications(), "ignoring ActionInvoked for notification %u: action %s was not offered", serverId, qUtf8Printable(key));
        return;
    }
    // Copied out of the record, since an observer may remove the notification and with it the
    // entry.
    const UserNotificationResponse response{key, entry.delivered->identifier, entry.delivered->categoryIdentifier, entry.delivered->userInfo};
    didReceiveResponse.emit(response);
}

void FreedesktopNotificationCenter::onNotificationClosed(const QDBusMessage& message)
{
    if (!isFromServer(message)) {
        qCDebug(log::notifications(), "ignoring NotificationClosed from %s: not the notification server", qUtf8Printable(senderName(message)));
        return;
    }
    if (message.signature() != QStringLiteral("uu")) {
        qCDebug(log::notifications(), "ignoring NotificationClosed with arguments %s", qUtf8Printable(message.signature()));
        return;
    }
    const quint32 serverId = message.arguments().at(0).toUInt();
    if (!byServerId_.count(serverId)) {
        qCDebug(log::notifications(), "ignoring NotificationClosed for notification %u: not ours", serverId);
        return;
    }
    forgetServerId(serverId);
}

void FreedesktopNotificationCenter::onOwnerChanged(const QString& service, const QString& oldOwner, const QString& newOwner)
{
    if (service != QString::fromLatin1(serviceName))
        return;
    // Empty when the server has gone, which makes isFromServer() reject signals until a new one
    // appears.
    owner_ = newOwner;
    if (oldOwner.isEmpty())
        return;
    // The old server took its notifications with it; its ids mean nothing to a new one.
    qCInfo(log::notifications(), "notification server changed; forgetting %d shown notifications", int(byServerId_.size()));
    // A copy, because forgetServerId() erases from byServerId_ during the loop.
    const auto shown = byServerId_;
    for (const auto& [serverId, identifier] : shown)
        forgetServerId(serverId);
    bodyMarkup_.reset();
}

QDBusMessage FreedesktopNotificationCenter::methodCall(const char* method) const
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
                                          QString::fromLatin1(interfaceName), QString::fromLatin1(method));
}

// onDone gets the reply, or an error made here when the time limit passes first. A reply after
// that goes to onLateReply, if given.
void FreedesktopNotificationCenter::call(const QDBusMessage& message, Reply onDone, Reply onLateReply)
{
    struct State {
        Reply onDone;
        Reply onLateReply;
        bool finished = false;
        ScheduledWork timeout;
    };
    auto state = std::make_shared<State>(State{std::move(onDone), std::move(onLateReply), false, {}});
    // The bus's own limit is a backstop a little beyond ours.
    const int busTimeoutMs = int(timeout_ * 1000.0) + 1000;
    // With a limit of 5 s the bus gives up after 6000 ms, which leaves a second for late replies.
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(message, busTimeoutMs), this);
    std::weak_ptr<State> weak = state;
    const QString method = message.member();
    const double seconds = timeout_;
    // The timer holds the state weakly: the state owns the timer, and a strong reference would
    // form a cycle. The watcher's callback keeps it alive.
    state->timeout = Scheduler::main().after(timeout_, [weak, method, seconds] {
        auto s = weak.lock();
        if (!s || s->finished)
            return;
        s->finished = true;
        s->onDone(QDBusMessage::createError(
            kTimeoutError, QStringLiteral("The notification server did not answer %1 within %2 s.").arg(method).arg(seconds)));
    });
    // The watcher is a child of this center, so these callbacks never outlive it.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [state, watcher] {
        watcher->deleteLater();
        state->timeout.cancel();
        const QDBusMessage reply = watcher->reply();
        // The time limit has already answered the caller. This may also be the bus's own timeout
        // error, so onLateReply has to check what it gets.
        if (state->finished) {
            if (state->onLateReply)
                state->onLateReply(reply);
            return;
        }
        state->finished = true;
        state->onDone(reply);
    });
}

void FreedesktopNotificationCenter::deliverLater(std::function<void()> fn)
{
    // Both a dead pointer and a false flag mean the center is gone; fn may use it and is then
    // skipped.
    std::weak_ptr<bool> alive = alive_;
    Scheduler::main().post([alive, fn = std::move(fn)] {
        auto a = alive.lock();
        if (a && *a)
            fn();
    });
}

// The desktop's center unless another was installed.
namespace {
UserNotificationCenter*& installedUserCenter()
{
    static UserNotificationCenter* center = nullptr;
    return center;
}
} // namespace

UserNotificationCenter& UserNotificationCenter::current()
{
    // Asked on each call, so a center installed later takes over, and setCurrent(nullptr) brings
    // the desktop's back.
    if (auto* center = installedUserCenter())
        return *center;
    // Lives as long as the process: its bus connection must not be torn down after the event loop.
    static auto* desktop = new FreedesktopNotificationCenter();
    return *desktop;
}

void UserNotificationCenter::setCurrent(UserNotificationCenter* center) { installedUserCenter() = center; }

} // namespace orvo

#include "moc_FreedesktopNotificationCenter.cpp"
