/*
 * Decides whether a D-Bus caller runs under this process's uid, asking the bus daemon once per
 * connection name and answering anyone else with AccessDenied.
 */
#include "platform/freedesktop/OwnUserCallers.h"

#include "platform/Logging.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusReply>

#include <unistd.h>

namespace orvo {

const QString OwnUserCallers::refusal = QStringLiteral("only the session's own user may call Orvo");

bool OwnUserCallers::admit(const QDBusMessage& call, const QDBusConnection& connection)
{
    const QString caller = call.service();
    auto known = uids_.constFind(caller);
    if (known == uids_.cend() && !caller.isEmpty() && connection.interface()) {
        const QDBusReply<uint> uid = connection.interface()->serviceUid(caller);
        if (uid.isValid()) {
            // A few callers at a time in use; scripts that each call once are forgotten in bulk.
            if (uids_.size() >= 64)
                uids_.clear();
            known = uids_.insert(caller, uid.value());
        }
    }
    // Fails closed: with an empty sender, no bus interface or a failed lookup, known is still the
    // end iterator and the call is refused. A failed lookup is not stored, so the caller's next
    // call asks again.
    if (known != uids_.cend() && *known == ::getuid())
        return true;
    qCWarning(log::appState(), "refused a call of %s on %s from another user's connection %s", qUtf8Printable(call.member()),
              qUtf8Printable(call.path()), qUtf8Printable(caller));
    connection.send(call.createErrorReply(QDBusError::AccessDenied, refusal));
    return false;
}

} // namespace orvo
