#pragma once

#include "platform/Scheduler.h"
#include "platform/UserNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <map>
#include <memory>

class QDBusServiceWatcher;

namespace orvo {

// The notification center over org.freedesktop.Notifications on the session bus.
//
// The server cannot list what it shows, so the center keeps its own registry of what it posted
// (request identifier -> server id, request). Signals of the server are believed only when they
// come from the current owner of the service name and name a notification of ours. Every call is
// asynchronous and gives up after the time-out; nothing here waits for the bus.
class FreedesktopNotificationCenter final : public QObject, public UserNotificationCenter {
    Q_OBJECT
public:
    static constexpr const char* serviceName = "org.freedesktop.Notifications";
    static constexpr const char* objectPath = "/org/freedesktop/Notifications";
    static constexpr const char* interfaceName = "org.freedesktop.Notifications";
    static constexpr const char* applicationName = "Orvo";
    static constexpr const char* desktopEntry = "com.brumix.Orvo";
    // The icon theme name the desktop entry's Icon= gives.
    static constexpr const char* iconName = "com.brumix.Orvo";
    static constexpr double defaultCallTimeout = 5.0;

    explicit FreedesktopNotificationCenter(QDBusConnection connection = QDBusConnection::sessionBus(),
                                           double callTimeoutSeconds = defaultCallTimeout);
    ~FreedesktopNotificationCenter() override;

    void setNotificationCategories(const std::vector<UserNotificationCategory>& categories) override;
    void add(const UserNotificationRequest& request, AddCompletion completion = {}) override;
    void removePendingNotificationRequests(const QStringList& identifiers) override;
    void removeDeliveredNotifications(const QStringList& identifiers) override;
    void getPendingNotificationRequests(RequestsCompletion completion) override;
    void getDeliveredNotifications(RequestsCompletion completion) override;
    // There is no permission to ask for: granted when the server answers.
    void requestAuthorization(int options, AuthorizationCompletion completion) override;

    // The unique bus name the center currently believes owns the service; empty when none.
    QString serverOwner() const { return owner_; }

    // "&", "<" and ">" as entities, for servers that read markup in the body.
    static QString escapeMarkup(const QString& text);

private Q_SLOTS:
    void onActionInvoked(const QDBusMessage& message);
    void onNotificationClosed(const QDBusMessage& message);
    void onOwnerChanged(const QString& service, const QString& oldOwner, const QString& newOwner);

private:
    struct Posted {
        std::optional<UserNotificationRequest> delivered; // what the server shows under serverId
        quint32 serverId = 0;
        std::optional<UserNotificationRequest> sending;   // the Notify call in flight
        QStringList sendingActions;
        QStringList offeredActions;                         // action keys of the shown notification
        bool withdrawn = false;                             // removed while in flight: close on arrival
        struct Queued {
            UserNotificationRequest request;
            AddCompletion completion;
        };
        std::optional<Queued> queued;                       // waits for the server id to replace
    };
    using Reply = std::function<void(const QDBusMessage& reply)>;

    // Sends the call; onDone gets the reply, or an error reply on failure or time-out. A reply that
    // comes after the time-out goes to onLateReply instead.
    void call(const QDBusMessage& message, Reply onDone, Reply onLateReply = {});
    QDBusMessage methodCall(const char* method) const;
    void withCapabilities(std::function<void()> next);
    void send(UserNotificationRequest request, AddCompletion completion);
    void finishSend(const QString& identifier, const QDBusMessage& reply, const AddCompletion& completion);
    void closeServerNotification(quint32 serverId);
    void forgetServerId(quint32 serverId);
    bool isFromServer(const QDBusMessage& message) const;
    QStringList actionKeys(const QString& categoryIdentifier) const;
    void deliverLater(std::function<void()> fn);

    QDBusConnection connection_;
    double timeout_;
    QDBusServiceWatcher* watcher_ = nullptr;
    QString owner_;
    std::map<QString, UserNotificationCategory> categories_;
    std::map<QString, Posted> posted_;
    std::map<quint32, QString> byServerId_;
    std::optional<bool> bodyMarkup_;
    bool capabilitiesInFlight_ = false;
    std::vector<std::function<void()>> waitingForCapabilities_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo
