#include "platform/freedesktop/OrvoSessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace orvo::sessionbus {

namespace {

Forwarded callRunningInstance(const QString& method, const QVariantList& arguments)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return {};
    if (!bus.interface()->isServiceRegistered(kServiceName).value())
        return {};
    QDBusMessage call = QDBusMessage::createMethodCall(kServiceName, kObjectPath, kInterface, method);
    call.setArguments(arguments);
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {Forwarded::Outcome::handed, {}};
    if (reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == kRefusedError)
        return {Forwarded::Outcome::refused, reply.errorMessage()};
    return {};
}

} // namespace

Forwarded forwardUrlToRunningInstance(const QString& url) { return callRunningInstance(kOpenURLMethod, {url}); }

bool showRunningInstance() { return callRunningInstance(kShowPopoverMethod, {}).outcome == Forwarded::Outcome::handed; }

} // namespace orvo::sessionbus
