/*
 * Serves the desktop notification interface over a named bus connection that lives from start() to
 * stop(). Calls arrive as slots, so the thread owning the object has to run its event loop. Notify
 * records its arguments and hands out ids, and the ids still showing decide whether a later
 * replacement or close request takes effect. Replies can be held and sent later over the same
 * connection.
 */
#include "support/FakeNotificationServer.h"

#include <QDBusConnectionInterface>

#include <algorithm>
#include <atomic>

namespace orvo::test {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

QString freshConnectionName()
{
    // Qt hands back the existing connection when a name is reused, so a shared name would let one
    // server's stop() cut off another.
    static std::atomic<int> counter{0};
    return QStringLiteral("orvo-test-notification-server-%1").arg(++counter);
}
} // namespace

FakeNotificationServer::FakeNotificationServer(QStringList caps)
    : capabilities(std::move(caps))
    , connectionName_(freshConnectionName())
{
}

FakeNotificationServer::~FakeNotificationServer() { stop(); }

bool FakeNotificationServer::start()
{
    bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
    if (!bus_.isConnected())
        return false;
    // The object is exported before the name is taken, so a client that reacts to the name
    // appearing finds it in place. If a step fails after connecting, the connection stays open
    // until stop().
    if (!bus_.registerObject(kPath, this, QDBusConnection::ExportAllSlots))
        return false;
    return bus_.registerService(kService);
}

void FakeNotificationServer::stop()
{
    if (!bus_.isConnected())
        return;
    bus_.unregisterService(kService);
    bus_.unregisterObject(kPath);
    // Qt keeps a connection open while a QDBusConnection still refers to it, so the member is
    // reset before disconnecting.
    bus_ = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(connectionName_);
}

uint FakeNotificationServer::Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
                                    const QString& body, const QStringList& actions, const QVariantMap& hints, int expire_timeout)
{
    uint id = 0;
    // Ids start at 1, leaving 0 to mean a new notification. The first call gets 1, and replacing 1
    // returns 1 again; once 1 is closed, replacing it yields 2.
    if (replaces_id != 0 && std::find(shown_.begin(), shown_.end(), replaces_id) != shown_.end()) {
        id = replaces_id;
    } else {
        id = nextId_++;
        shown_.push_back(id);
    }
    notifyCalls.push_back({app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout, id});
    if (holdReplies) {
        // Tells QtDBus to ignore the return value below; the call is copied because message() is
        // valid only while the slot runs.
        setDelayedReply(true);
        heldReplies_.emplace_back(message(), id);
    }
    return id;
}

void FakeNotificationServer::releaseHeldReplies()
{
    // The list is emptied before sending, so each held call is answered once.
    for (const auto& [call, id] : std::exchange(heldReplies_, {}))
        bus_.send(call.createReply(QVariant::fromValue(id)));
}

void FakeNotificationServer::CloseNotification(uint id)
{
    closedIds.push_back(id);
    // Closing an unknown or already closed id is recorded but signals nothing. Reason 3 means
    // closed by a CloseNotification call.
    if (std::erase(shown_, id) > 0)
        emitNotificationClosed(id, 3);
}

QStringList FakeNotificationServer::GetCapabilities()
{
    ++capabilityRequests;
    return capabilities;
}

QString FakeNotificationServer::GetServerInformation(QString& vendor, QString& version, QString& spec_version)
{
    // QtDBus appends the reference parameters to the reply after the return value, so the server
    // name comes first.
    vendor = QStringLiteral("Orvo tests");
    version = QStringLiteral("1");
    spec_version = QStringLiteral("1.2");
    return QStringLiteral("fake-notification-server");
}

void FakeNotificationServer::emitActionInvoked(uint id, const QString& actionKey)
{
    auto signal = QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
    signal << QVariant::fromValue(id) << actionKey;
    bus_.send(signal);
}

void FakeNotificationServer::emitNotificationClosed(uint id, uint reason)
{
    auto signal = QDBusMessage::createSignal(kPath, kService, QStringLiteral("NotificationClosed"));
    signal << QVariant::fromValue(id) << QVariant::fromValue(reason);
    bus_.send(signal);
}

} // namespace orvo::test

#include "moc_FakeNotificationServer.cpp"
