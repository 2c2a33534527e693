/*
 * Carries notifications between processes as D-Bus signals: a name becomes a bus address, a post
 * goes out as a signal, and an arriving signal is passed on to the local observers.
 */
#pragma once

#include "platform/DistributedNotificationCenter.h"
#include "platform/Signal.h"

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>

namespace orvo {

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
    // Keyed by the name as given, before sanitizing; an entry stays once created, and so does its
    // bus subscription.
    std::map<QString, std::unique_ptr<Signal<>>> observers_;
};

} // namespace orvo
