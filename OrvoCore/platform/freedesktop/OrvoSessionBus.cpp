#include "platform/freedesktop/OrvoSessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace orvo::sessionbus {

bool forwardUrlToRunningInstance(const QString& url)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    if (!bus.interface()->isServiceRegistered(kServiceName).value())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kServiceName, kObjectPath, kInterface, kOpenURLMethod);
    call << url;
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace orvo::sessionbus
