/*
 * Keeps a table of the processes that own the desktop's session services, so that the caller gets
 * an answer without waiting for the bus. A long-lived follower asks the bus daemon for the pid
 * behind each name at the start and again when a name changes owner; the replies fill the table
 * later, through the event loop. The public call returns that table as it stands.
 */
#include "platform/freedesktop/DesktopBusServices.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QThread>

#include <map>

namespace orvo {

const char* const DesktopBusServices::serviceNames[] = {
    "org.kde.StatusNotifierWatcher", "org.freedesktop.Notifications", "org.gnome.SessionManager",
    "org.xfce.SessionManager",       "org.kde.ksmserver",             "org.lxqt.session",
    "org.mate.SessionManager",       "org.cinnamon.SessionManager",
};

namespace {

class Follower final : public QObject {
public:
    Follower() : bus_(QDBusConnection::sessionBus())
    {
        if (!bus_.isConnected())
            return;
        watcher_ = new QDBusServiceWatcher(this);
        watcher_->setConnection(bus_);
        watcher_->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
        // The watcher reports changes from now on, so owners already in place must be asked for
        // once.
        for (const char* name : DesktopBusServices::serviceNames) {
            const QString service = QString::fromLatin1(name);
            watcher_->addWatchedService(service);
            ask(service);
        }
        connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString& service, const QString&, const QString& newOwner) {
                    // The old pid is stale at once, even while the new one is being asked for; a
                    // name without an owner stays out of the table.
                    pids_.erase(service);
                    if (!newOwner.isEmpty())
                        ask(service);
                });
    }

    std::vector<pid_t> pids() const
    {
        std::vector<pid_t> out;
        // A process that owns two of the names is listed twice.
        for (const auto& [name, pid] : pids_)
            out.push_back(pid);
        return out;
    }

private:
    void ask(const QString& service)
    {
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                   QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
        call << service;
        auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call, 2000), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this, [this, service](QDBusPendingCallWatcher* done) {
            QDBusPendingReply<uint> reply = *done;
            // A name nobody owns gets an error reply and leaves no entry.
            if (reply.isValid() && reply.value() > 0)
                pids_[service] = pid_t(reply.value());
            done->deleteLater();
        });
    }

    QDBusConnection bus_;
    QDBusServiceWatcher* watcher_ = nullptr;
    std::map<QString, pid_t> pids_;
};

} // namespace

std::vector<pid_t> DesktopBusServices::ownerProcesses()
{
    auto* app = QCoreApplication::instance();
    // The follower's table has no lock, and its replies arrive on the thread that created it.
    if (!app || QThread::currentThread() != app->thread())
        return {};
    // Never destroyed: nothing may talk to the bus from a static destructor.
    static auto* follower = new Follower;
    return follower->pids();
}

} // namespace orvo
