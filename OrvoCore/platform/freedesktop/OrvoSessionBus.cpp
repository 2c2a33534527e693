#include "platform/freedesktop/OrvoSessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace orvo::sessionbus {

namespace {

bool callRunningInstance(const QString& method, const QVariantList& arguments)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    if (!bus.interface()->isServiceRegistered(kServiceName).value())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kServiceName, kObjectPath, kInterface, method);
    call.setArguments(arguments);
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

bool forwardUrlToRunningInstance(const QString& url) { return callRunningInstance(kOpenURLMethod, {url}); }

bool showRunningInstance() { return callRunningInstance(kShowPopoverMethod, {}); }

} // namespace orvo::sessionbus
