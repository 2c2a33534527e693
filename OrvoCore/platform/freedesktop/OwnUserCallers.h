#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QString>

namespace orvo {

// Who may call what Orvo exports on the session bus (its own interface, the tray icon and its
// menu): connections of this process's user alone. A session bus may admit other users (a shared
// or loosely configured one); every call of theirs, whatever object or method it names, is answered
// with AccessDenied and does nothing. One checker per exported object's owner, main thread only.
class OwnUserCallers {
public:
    // The text of the AccessDenied answer.
    static const QString refusal;

    // True when the call comes from a connection of our user. Otherwise answers it with
    // AccessDenied, logs it and returns false: the caller then does nothing for it.
    bool admit(const QDBusMessage& call, const QDBusConnection& connection);

private:
    // The user of each recent caller's connection: a unique bus name is never given to another
    // connection, so one lookup serves all its calls.
    QHash<QString, uint> uids_;
};

} // namespace orvo
