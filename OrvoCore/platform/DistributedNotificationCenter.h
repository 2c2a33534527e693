#pragma once

#include "platform/Signal.h"

#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace orvo {

// Notifications between processes of one user session, carried as D-Bus signals on the session
// bus. A name "a.b.C.Member" is the signal Member of interface "a.b.C" on the object path
// "/a/b/C"; characters a D-Bus name cannot hold become "_". No payload travels.
class DistributedNotificationCenter {
public:
    virtual ~DistributedNotificationCenter() = default;
    static DistributedNotificationCenter& defaultCenter();
    static void setDefaultCenter(DistributedNotificationCenter* center);

    virtual bool post(const QString& name) = 0;
    // Delivered on the main thread; the observer stays until the token goes.
    [[nodiscard]] virtual Subscription addObserver(const QString& name, std::function<void()> observer) = 0;
};

struct DBusSignalAddress {
    QString path;
    QString interface;
    QString member;
    bool isValid() const { return !member.isEmpty() && !interface.isEmpty(); }
};
DBusSignalAddress dbusSignalAddress(const QString& notificationName);

class DBusNotificationCenter final : public QObject, public DistributedNotificationCenter {
    Q_OBJECT
public:
    DBusNotificationCenter();
    bool post(const QString& name) override;
    Subscription addObserver(const QString& name, std::function<void()> observer) override;

private Q_SLOTS:
    void onSignal(const QDBusMessage& message);

private:
    std::map<QString, std::unique_ptr<Signal<>>> observers_;
};

} // namespace orvo
