/*
 * Asks logind which applications hold inhibitor locks and turns the reply into PowerInhibitor
 * values. Each call of inhibitors() sends a fresh request and no list is kept, so the changed
 * signal only says that a new reading may differ. The reply goes through parse(), which needs no
 * object state and can finish even after the object is gone.
 */
#include "platform/freedesktop/LogindInhibitorList.h"

#include "platform/AsyncTimeout.h"
#include "platform/Logging.h"
#include "platform/freedesktop/Login1.h"

#include <QCoro/QCoroDBus>
#include <QDBusArgument>

#include <limits>

namespace orvo {

namespace {


// The connection is taken by value, so the coroutine's frame owns a copy while it is suspended,
// whatever becomes of the caller.
QCoro::Task<QDBusMessage> listInhibitors(QDBusConnection bus)
{
    co_return co_await bus.asyncCall(
        QDBusMessage::createMethodCall(login1::service, login1::path, login1::managerInterface, QStringLiteral("ListInhibitors")));
}

QString failureOf(const std::optional<QDBusMessage>& reply)
{
    if (!reply)
        return QStringLiteral("time-out");
    if (reply->type() == QDBusMessage::ErrorMessage)
        return reply->errorName();
    return QStringLiteral("unexpected reply ") + reply->signature();
}

} // namespace

LogindInhibitorList::LogindInhibitorList(QDBusConnection systemBus, double replyTimeout)
    : bus_(std::move(systemBus)), replyTimeout_(replyTimeout)
    , manager_(std::make_unique<DBusProperties>(bus_, login1::service, login1::path, login1::managerInterface))
{
    manager_->watch([this](const QVariantMap& changedValues, const QStringList& invalidated) {
        // Both lists are searched, since a service may announce a change by name alone, without
        // the new value.
        const QString blockInhibited = QStringLiteral("BlockInhibited");
        if (changedValues.contains(blockInhibited) || invalidated.contains(blockInhibited))
            changed.emit();
    });
}

LogindInhibitorList::~LogindInhibitorList() { *alive_ = false; }

QCoro::Task<std::optional<std::vector<PowerInhibitor>>> LogindInhibitorList::inhibitors()
{
    // This copy keeps the flag readable after the wait, when the object may be destroyed; members
    // may be used only while it is true.
    auto alive = alive_;
    std::optional<QDBusMessage> reply;
    if (bus_.isConnected())
        reply = co_await withTimeout(listInhibitors(bus_), replyTimeout_);
    auto list = reply ? parse(*reply) : std::nullopt;
    if (!*alive)
        co_return list;
    if (!list && !unavailableLogged_) {
        unavailableLogged_ = true;
        qCInfo(log::videoAssertion(), "cannot read the power inhibitors from logind (%s): no application is seen holding the display or the system awake",
               qUtf8Printable(bus_.isConnected() ? failureOf(reply) : QStringLiteral("no system bus")));
    } else if (list) {
        unavailableLogged_ = false;
    }
    co_return list;
}

std::optional<std::vector<PowerInhibitor>> LogindInhibitorList::parse(const QDBusMessage& reply)
{
    // Demarshalling is safe only for the signature it expects.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("a(ssssuu)"))
        return std::nullopt;
    // The signature check above guarantees an argument, so constFirst() has something to return.
    const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
    std::vector<PowerInhibitor> list;
    argument.beginArray();
    while (!argument.atEnd()) {
        QString what;
        PowerInhibitor inhibitor;
        uint uid = 0;
        uint pid = 0;
        argument.beginStructure();
        argument >> what >> inhibitor.who >> inhibitor.why >> inhibitor.mode >> uid >> pid;
        argument.endStructure();
        // The locks come joined by colons: "sleep:idle" gives two entries, an empty string none.
        inhibitor.what = what.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        inhibitor.uid = uid_t(uid);
        // A pid beyond the kernel's range names no process.
        inhibitor.pid = pid <= uint(std::numeric_limits<pid_t>::max()) ? pid_t(pid) : 0;
        list.push_back(std::move(inhibitor));
    }
    argument.endArray();
    // With no locks held this is an empty list, unlike nullopt, which means that the reply could
    // not be read.
    return list;
}

} // namespace orvo
