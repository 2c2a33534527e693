/*
 * Plays a D-Bus service on its own session bus connection, so a client under test talks to it over
 * real bus traffic. Tests fill per-path objects with properties and handlers; an object is created
 * and registered the first time its path is used. Incoming calls arrive in handleMessage, which
 * counts them on the service, then answers from the stored maps or with an error. Nothing is
 * delivered unless the event loop runs, hence the pump helper.
 */
#include "support/FakeDBusService.h"

#include "support/EventPump.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QDBusVariant>
#include <QUuid>

namespace orvo::test {

namespace {
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
}

class FakeDBusService::Object final : public QDBusVirtualObject {
public:
    Object(FakeDBusService& service) : service_(service) {}

    std::map<QString, QVariantMap> properties; // by interface
    std::map<QString, Method> methods;         // by "interface.member"

    QString introspect(const QString&) const override { return introspection; }
    QString introspection;

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Counted before anything can return, so silent, failing and introspection calls count as
        // well.
        ++service_.calls_[message.member()];
        // Returning true claims the call as handled; false would make Qt send an error reply, and
        // the caller would not be left waiting.
        if (service_.silent_)
            return true;
        // Introspection is Qt's own, built from introspect() below.
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable"))
            return false;
        const QVariantList args = message.arguments();
        if (message.interface() == kProperties && message.member() == QLatin1String("Get") && args.size() == 2) {
            // An interface that was never set gets an empty map here, so Get ends in
            // UnknownProperty, while GetAll below answers with an empty map.
            const auto& props = properties[args[0].toString()];
            const auto it = props.constFind(args[1].toString());
            if (it == props.constEnd())
                return connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"), args[1].toString()));
            return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(*it))));
        }
        if (message.interface() == kProperties && message.member() == QLatin1String("GetAll") && args.size() == 1)
            return connection.send(message.createReply(QVariant::fromValue(properties[args[0].toString()])));
        const auto it = methods.find(message.interface() + QLatin1Char('.') + message.member());
        if (it == methods.end())
            return connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), message.member()));
        const Answer answer = it->second(message);
        if (!answer.errorName.isEmpty())
            return connection.send(message.createErrorReply(answer.errorName, answer.errorText));
        return connection.send(message.createReply(answer.arguments));
    }

private:
    FakeDBusService& service_;
};

// The random suffix matters because connectToBus returns the existing connection when a name is
// reused; with it, each fake has a connection of its own.
FakeDBusService::FakeDBusService(const QString& serviceName)
    : connectionName_(QStringLiteral("orvo-fake-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    , connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_))
    , serviceName_(serviceName)
{
    registered_ = connection_.isConnected() && connection_.registerService(serviceName_);
}

// Paths are unregistered while the objects still exist, since objects_ is destroyed only after
// this body.
FakeDBusService::~FakeDBusService()
{
    for (const auto& [path, object] : objects_)
        connection_.unregisterObject(path);
    if (registered_)
        connection_.unregisterService(serviceName_);
    QDBusConnection::disconnectFromBus(connectionName_);
}

FakeDBusService::Object& FakeDBusService::object(const QString& path)
{
    auto& slot = objects_[path];
    if (!slot) {
        slot = std::make_unique<Object>(*this);
        // SingleNode limits the object to this exact path; child paths need objects of their own.
        connection_.registerVirtualObject(path, slot.get(), QDBusConnection::SingleNode);
    }
    return *slot;
}

// Replaces the interface's whole map and sends no signal.
void FakeDBusService::setProperties(const QString& path, const QString& interface, const QVariantMap& properties)
{
    object(path).properties[interface] = properties;
}

void FakeDBusService::changeProperty(const QString& path, const QString& interface, const QString& name, const QVariant& value)
{
    // Stored before the signal goes out, so a client that reads the property on hearing it gets
    // the new value.
    object(path).properties[interface][name] = value;
    emitSignal(path, kProperties, QStringLiteral("PropertiesChanged"),
               {interface, QVariant::fromValue(QVariantMap{{name, value}}), QStringList()});
}

void FakeDBusService::setMethod(const QString& path, const QString& interface, const QString& member, Method method)
{
    object(path).methods[interface + QLatin1Char('.') + member] = std::move(method);
}

bool FakeDBusService::emitSignal(const QString& path, const QString& interface, const QString& member, const QVariantList& arguments)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, member);
    signal.setArguments(arguments);
    return connection_.send(signal);
}

// Sums over all paths and interfaces, so two objects with a same-named method share one count.
int FakeDBusService::callCount(const QString& member) const
{
    const auto it = calls_.find(member);
    return it == calls_.end() ? 0 : it->second;
}

// Dividing by 1000.0 keeps fractions: 250 ms becomes 0.25 s, not 0.
bool pumpEventsUntil(const std::function<bool()>& done, int timeoutMs) { return runEventsWithin(timeoutMs / 1000.0, done); }

void FakeDBusService::setIntrospection(const QString& path, const QString& interfacesXml)
{
    object(path).introspection = interfacesXml;
}

} // namespace orvo::test
