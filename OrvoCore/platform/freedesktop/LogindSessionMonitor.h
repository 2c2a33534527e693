#pragma once

#include "platform/SessionMonitor.h"
#include "platform/DBusProperties.h"
#include "platform/Signal.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace orvo {

// logind on the system bus: our session (by our pid, else $XDG_SESSION_ID) with its LockedHint and
// Active properties, and the manager's PrepareForSleep. Without a logind session the screen lock
// comes from org.freedesktop.ScreenSaver on the session bus. A source that is missing leaves its
// state unknown and says so once in the log.
class LogindSessionMonitor final : public QObject, public SessionMonitor {
    Q_OBJECT
public:
    // Starts asking at once; the answers arrive through the event loop.
    explicit LogindSessionMonitor(QDBusConnection systemBus = QDBusConnection::systemBus(),
                                 QDBusConnection sessionBus = QDBusConnection::sessionBus());
    ~LogindSessionMonitor() override;

    std::optional<bool> isScreenLocked() const override { return locked_; }
    std::optional<bool> isSessionActive() const override { return active_; }

    // The logind session object, once found.
    const QString& sessionPath() const { return sessionPath_; }
    // The first round of questions is over (tests wait for this).
    bool hasSettled() const { return settled_; }

private Q_SLOTS:
    void onPrepareForSleep(bool start);
    void onScreenSaverActiveChanged(bool active);

private:
    QCoro::Task<void> start();
    QCoro::Task<QString> findSession();
    QCoro::Task<void> readSessionProperties();
    QCoro::Task<void> readScreenSaver();
    void onSessionPropertiesChanged(const QVariantMap& changed, const QStringList& invalidated);
    void applySessionProperties(const QVariantMap& properties);
    void setLocked(std::optional<bool> value);
    void setActive(std::optional<bool> value);

    QDBusConnection systemBus_;
    QDBusConnection sessionBus_;
    QString sessionPath_;
    std::unique_ptr<DBusProperties> sessionProperties_;
    std::optional<bool> locked_;
    std::optional<bool> active_;
    bool settled_ = false;
    // No lock hint from logind: the screen saver service's state stands for the lock.
    bool lockFromScreenSaver_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo
