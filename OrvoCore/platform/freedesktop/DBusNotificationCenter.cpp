/*
 * Maps dotted notification names onto session-bus signals, so that processes of one user can tell
 * each other that something happened. Posting and observing derive the signal address from the
 * name with the same function, which is what makes the two sides meet. Arriving signals come back
 * through one slot that compares addresses and wakes the local observers; the signals posted here
 * carry no payload.
 */
#include "platform/freedesktop/DBusNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QLoggingCategory>
#include <QStringList>

namespace orvo {

namespace {

Q_LOGGING_CATEGORY(distributedLog, "com.brumix.Orvo.DistributedNotifications", QtInfoMsg)

DistributedNotificationCenter*& installedDistributedCenter()
{
    static DistributedNotificationCenter* center = nullptr;
    return center;
}

QString sanitizedElement(const QString& element)
{
    QString out;
    // ASCII letters, digits and underscores stay, anything else becomes an underscore: "rules-v2"
    // gives "rules_v2".
    for (QChar c : element)
        out += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('_') ? c : QLatin1Char('_');
    // A D-Bus name element may neither be empty nor start with a digit, so "3d" becomes "_3d".
    if (out.isEmpty() || out.front().isDigit())
        out.prepend(QLatin1Char('_'));
    return out;
}

} // namespace

// For "org.example.App.RulesChanged" the member is RulesChanged, the interface org.example.App and
// the path /org/example/App. Fewer than three parts give an invalid address, since an interface
// name needs two elements besides the member.
DBusSignalAddress dbusSignalAddress(const QString& notificationName)
{
    QStringList parts = notificationName.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.size() < 3)
        return {};
    for (QString& p : parts)
        p = sanitizedElement(p);
    DBusSignalAddress address;
    address.member = parts.takeLast();
    address.interface = parts.join(QLatin1Char('.'));
    address.path = QLatin1Char('/') + parts.join(QLatin1Char('/'));
    return address;
}

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter()
{
    if (auto* c = installedDistributedCenter())
        return *c;
    static DBusNotificationCenter center;
    return center;
}

void DistributedNotificationCenter::setDefaultCenter(DistributedNotificationCenter* center) { installedDistributedCenter() = center; }

DBusNotificationCenter::DBusNotificationCenter() = default;

bool DBusNotificationCenter::post(const QString& name)
{
    const auto address = dbusSignalAddress(name);
    if (!address.isValid())
        return false;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCWarning(distributedLog, "no session bus; cannot post %s", qUtf8Printable(name));
        return false;
    }
    return bus.send(QDBusMessage::createSignal(address.path, address.interface, address.member));
}

Subscription DBusNotificationCenter::addObserver(const QString& name, std::function<void()> observer)
{
    const auto address = dbusSignalAddress(name);
    if (!address.isValid())
        return {};
    auto& signal = observers_[name];
    if (!signal) {
        signal = std::make_unique<Signal<>>();
        auto bus = QDBusConnection::sessionBus();
        // Any sender and any path: the poster may be another process of the same user.
        if (!bus.isConnected()
            || !bus.connect(QString(), QString(), address.interface, address.member, this, SLOT(onSignal(QDBusMessage))))
            qCWarning(distributedLog, "cannot listen for %s on the session bus", qUtf8Printable(name));
    }
    return signal->subscribe([observer = std::move(observer)] { observer(); });
}

void DBusNotificationCenter::onSignal(const QDBusMessage& message)
{
    // Names that differ before sanitizing can share an address, such as "a.b.c-d" and "a.b.c_d",
    // so the loop goes on after a match.
    for (const auto& [name, signal] : observers_) {
        const auto address = dbusSignalAddress(name);
        if (address.interface == message.interface() && address.member == message.member())
            signal->emit();
    }
}

} // namespace orvo

#include "moc_DBusNotificationCenter.cpp"
