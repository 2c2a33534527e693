#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace orvo::test {

// A stand-in org.freedesktop.Notifications server on its own connection to the (private) session
// bus. It records what it is asked and emits the server's signals on request.
class FakeNotificationServer final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct NotifyCall {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint assignedId = 0;
    };

    explicit FakeNotificationServer(QStringList capabilities = {QStringLiteral("actions"), QStringLiteral("body")});
    ~FakeNotificationServer() override;

    // Connects, exports the object and takes the service name; false when any of it fails.
    bool start();
    // Gives the name up and disconnects, as a server that quits.
    void stop();
    QString uniqueName() const { return bus_.baseService(); }

    // While set, Notify calls stay unanswered until releaseHeldReplies().
    bool holdReplies = false;
    void releaseHeldReplies();

    void emitActionInvoked(uint id, const QString& actionKey);
    void emitNotificationClosed(uint id, uint reason);

    QStringList capabilities;
    std::vector<NotifyCall> notifyCalls;
    std::vector<uint> closedIds;
    int capabilityRequests = 0;

public Q_SLOTS:
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int expire_timeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities();
    QString GetServerInformation(QString& vendor, QString& version, QString& spec_version);

private:
    QString connectionName_;
    QDBusConnection bus_{QString()};
    uint nextId_ = 1;
    std::vector<uint> shown_;
    std::vector<std::pair<QDBusMessage, uint>> heldReplies_;
};

} // namespace orvo::test
