/*
 * Tracks whether the screen is locked, whether the session is active and when the machine sleeps
 * or wakes, and turns changes into signals. The constructor launches start(), a coroutine that
 * finds the session object, watches and reads its properties, and turns to the screen saver
 * service if the lock state is still unknown. Later news passes through the same setLocked() and
 * setActive(), which decide whether listeners are told. Subscriptions are made before the matching
 * question is sent, and after each wait alive_ is checked before members are used.
 */
#include "platform/freedesktop/LogindSessionMonitor.h"

#include "platform/DBusProperties.h"
#include "platform/Logging.h"
#include "platform/freedesktop/Login1.h"

#include <QCoro/QCoroDBus>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include <unistd.h>

namespace orvo {

namespace {

const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kScreenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kLockedHint = QStringLiteral("LockedHint");
const QString kActive = QStringLiteral("Active");

QString objectPathOf(const QDBusMessage& reply)
{
    // The path is empty for an error, and also when the first argument is no object path, since
    // value() then yields a default one. The caller takes empty as "not found".
    return isReplyWithArguments(reply) ? reply.arguments().constFirst().value<QDBusObjectPath>().path() : QString();
}

QString errorOf(const QString& errorName) { return errorName.isEmpty() ? QStringLiteral("no reply") : errorName; }

QString errorOf(const QDBusMessage& reply) { return errorOf(reply.errorName()); }

} // namespace

LogindSessionMonitor::LogindSessionMonitor(QDBusConnection systemBus, QDBusConnection sessionBus)
    : systemBus_(std::move(systemBus)), sessionBus_(std::move(sessionBus))
{
    start();
}

LogindSessionMonitor::~LogindSessionMonitor() { *alive_ = false; }

QCoro::Task<void> LogindSessionMonitor::start()
{
    auto alive = alive_;
    QString why = QStringLiteral("no system bus");
    if (systemBus_.isConnected()) {
        systemBus_.connect(login1::service, login1::path, login1::managerInterface, QStringLiteral("PrepareForSleep"), this,
                           SLOT(onPrepareForSleep(bool)));

        QDBusMessage byPid = QDBusMessage::createMethodCall(login1::service, login1::path, login1::managerInterface, QStringLiteral("GetSessionByPID"));
        // getpid() returns a signed int; without the cast the argument would go out as a signed
        // D-Bus integer, while GetSessionByPID takes an unsigned one.
        byPid << quint32(::getpid());
        QDBusMessage reply = co_await systemBus_.asyncCall(byPid);
        if (!*alive)
            co_return;
        QString path = objectPathOf(reply);
        why = errorOf(reply);
        // Started outside the session (a user service, a terminal multiplexer): the session we run for.
        const QString sessionId = qEnvironmentVariable("XDG_SESSION_ID");
        if (path.isEmpty() && !sessionId.isEmpty()) {
            QDBusMessage byId = QDBusMessage::createMethodCall(login1::service, login1::path, login1::managerInterface, QStringLiteral("GetSession"));
            byId << sessionId;
            reply = co_await systemBus_.asyncCall(byId);
            if (!*alive)
                co_return;
            path = objectPathOf(reply);
            why = errorOf(reply);
        }
        sessionPath_ = path;
    }

    if (!sessionPath_.isEmpty()) {
        sessionProperties_ = std::make_unique<DBusProperties>(systemBus_, login1::service, sessionPath_, kSessionInterface);
        sessionProperties_->watch(
            [this](const QVariantMap& changed, const QStringList& invalidated) { onSessionPropertiesChanged(changed, invalidated); });
        co_await readSessionProperties();
        if (!*alive)
            co_return;
    } else {
        qCInfo(log::sessionMonitor(), "no logind session found (%s): session activity and wake from sleep are unknown",
               qUtf8Printable(why));
    }

    // The lock is still unknown here when there is no session, when its properties could not be
    // read, or when LockedHint was missing or no boolean.
    if (!locked_) {
        // Set before the wait, so that an ActiveChanged arriving while GetActive is unanswered is
        // not dropped.
        lockFromScreenSaver_ = true;
        co_await readScreenSaver();
        if (!*alive)
            co_return;
    }
    // Reached with or without useful answers: the states may still be unknown.
    settled_ = true;
}

QCoro::Task<void> LogindSessionMonitor::readSessionProperties()
{
    auto alive = alive_;
    const auto reply = co_await sessionProperties_->getAll();
    if (!*alive)
        co_return;
    if (reply.value)
        applySessionProperties(*reply.value);
    else
        qCInfo(log::sessionMonitor(), "cannot read the logind session (%s)", qUtf8Printable(errorOf(reply.error)));
}

QCoro::Task<void> LogindSessionMonitor::readScreenSaver()
{
    auto alive = alive_;
    // Without a session bus this stays a default, invalid message, and the code below logs instead
    // of setting the lock.
    QDBusMessage reply;
    if (sessionBus_.isConnected()) {
        sessionBus_.connect(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface, QStringLiteral("ActiveChanged"), this,
                            SLOT(onScreenSaverActiveChanged(bool)));
        reply = co_await sessionBus_.asyncCall(
            QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverInterface, QStringLiteral("GetActive")));
        if (!*alive)
            co_return;
    }
    if (isReplyWithArguments(reply) && reply.arguments().constFirst().typeId() == QMetaType::Bool)
        setLocked(reply.arguments().constFirst().toBool());
    else
        qCInfo(log::sessionMonitor(), "screen lock is unknown: no lock hint and no screen saver service (%s)",
               qUtf8Printable(sessionBus_.isConnected() ? errorOf(reply) : QStringLiteral("no session bus")));
}

void LogindSessionMonitor::applySessionProperties(const QVariantMap& properties)
{
    // A property that is absent or of another type leaves the known value as it was.
    if (const auto it = properties.constFind(kLockedHint); it != properties.constEnd() && it->typeId() == QMetaType::Bool)
        setLocked(it->toBool());
    if (const auto it = properties.constFind(kActive); it != properties.constEnd() && it->typeId() == QMetaType::Bool)
        setActive(it->toBool());
}

void LogindSessionMonitor::onSessionPropertiesChanged(const QVariantMap& changed, const QStringList& invalidated)
{
    // From here on logind's hint decides, and onScreenSaverActiveChanged() ignores what the screen
    // saver says.
    if (lockFromScreenSaver_ && changed.contains(kLockedHint))
        lockFromScreenSaver_ = false; // a locker that sets the hint has shown up
    applySessionProperties(changed);
    // Invalidated names carry no value, so the properties are fetched again. The returned task is
    // dropped and the coroutine runs on by itself.
    if (invalidated.contains(kLockedHint) || invalidated.contains(kActive))
        readSessionProperties();
}

void LogindSessionMonitor::onPrepareForSleep(bool start)
{
    if (start)
        willSleep.emit();
    else
        didWake.emit();
}

void LogindSessionMonitor::onScreenSaverActiveChanged(bool active)
{
    if (lockFromScreenSaver_)
        setLocked(active);
}

void LogindSessionMonitor::setLocked(std::optional<bool> value)
{
    // Only a step between two known values is signalled: unknown to true is silent, true to false
    // emits false, true to true emits nothing. The new value is stored first, so a listener that
    // calls isScreenLocked() already sees it.
    const auto previous = std::exchange(locked_, value);
    if (previous && value && *previous != *value)
        screenLockChanged.emit(*value);
}

void LogindSessionMonitor::setActive(std::optional<bool> value)
{
    // The first known value is silent here too, so a listener has to ask isSessionActive() for the
    // starting state.
    const auto previous = std::exchange(active_, value);
    if (previous && value && *previous != *value)
        sessionActiveChanged.emit(*value);
}

} // namespace orvo

#include "moc_LogindSessionMonitor.cpp"
