#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

class QDBusMessage;

namespace orvo {

// A method reply that carries at least one value (not an error, not an empty reply).
bool isReplyWithArguments(const QDBusMessage& reply);

// The properties of one interface of one object of a D-Bus service: Get, GetAll and the
// PropertiesChanged signal. Lives on the main thread.
class DBusProperties final : public QObject {
    Q_OBJECT
public:
    // A value, or the error name the call failed with (empty when no error reply came).
    template <typename T>
    struct Reply {
        std::optional<T> value;
        QString error;
    };
    using ChangeHandler = std::function<void(const QVariantMap& changed, const QStringList& invalidated)>;

    DBusProperties(QDBusConnection bus, QString service, QString path, QString interface);

    const QString& path() const { return path_; }

    // The reply arrives through the event loop. The object may go away meanwhile: the awaiting
    // code checks its own lifetime after the await.
    QCoro::Task<Reply<QVariant>> get(QString name) const;
    QCoro::Task<Reply<QVariantMap>> getAll() const;

    // Follows the changes of this object's interface while this object lives, only as sent by the
    // service name's current owner (so another client cannot pose as the service). Call once;
    // false without a bus.
    bool watch(ChangeHandler onChange);

private Q_SLOTS:
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    QDBusConnection bus_;
    QString service_;
    QString path_;
    QString interface_;
    ChangeHandler onChange_;
};

} // namespace orvo
