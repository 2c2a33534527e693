#include "platform/DBusProperties.h"

#include <QCoro/QCoroDBus>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>

namespace orvo {

namespace {

const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

bool isReplyWithArguments(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

DBusProperties::DBusProperties(QDBusConnection bus, QString service, QString path, QString interface)
    : bus_(std::move(bus)), service_(std::move(service)), path_(std::move(path)), interface_(std::move(interface))
{
}

// Past the await only the reply is touched: this object may be gone by then.
QCoro::Task<DBusProperties::Reply<QVariant>> DBusProperties::get(QString name) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(service_, path_, kPropertiesInterface, QStringLiteral("Get"));
    call << interface_ << name;
    const QDBusMessage reply = co_await bus_.asyncCall(call);
    if (isReplyWithArguments(reply))
        co_return Reply<QVariant>{reply.arguments().constFirst().value<QDBusVariant>().variant(), {}};
    co_return Reply<QVariant>{std::nullopt, reply.errorName()};
}

QCoro::Task<DBusProperties::Reply<QVariantMap>> DBusProperties::getAll() const
{
    QDBusMessage call = QDBusMessage::createMethodCall(service_, path_, kPropertiesInterface, QStringLiteral("GetAll"));
    call << interface_;
    const QDBusMessage reply = co_await bus_.asyncCall(call);
    // Demarshalling a map out of another type is not safe, and services are outside input.
    if (isReplyWithArguments(reply) && reply.signature() == QLatin1String("a{sv}"))
        co_return Reply<QVariantMap>{qdbus_cast<QVariantMap>(reply.arguments().constFirst()), {}};
    if (isReplyWithArguments(reply))
        co_return Reply<QVariantMap>{std::nullopt, QStringLiteral("org.freedesktop.DBus.Error.InvalidSignature")};
    co_return Reply<QVariantMap>{std::nullopt, reply.errorName()};
}

bool DBusProperties::watch(ChangeHandler onChange)
{
    if (!bus_.isConnected())
        return false;
    onChange_ = std::move(onChange);
    // Given a service name, Qt follows its owner and drops signals from any other sender.
    return bus_.connect(service_, path_, kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                        SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
}

void DBusProperties::onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated)
{
    if (interface == interface_ && onChange_)
        onChange_(changed, invalidated);
}

} // namespace orvo

#include "moc_DBusProperties.cpp"
