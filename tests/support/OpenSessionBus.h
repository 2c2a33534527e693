#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace orvo::test {

// A session bus that admits every user, as a shared or loosely configured one does, for the tests
// of what Orvo exports to it. Its daemon stops with the object.
class OpenSessionBus {
public:
    // Null when dbus-daemon is missing or does not come up.
    static std::unique_ptr<OpenSessionBus> start();
    ~OpenSessionBus();
    OpenSessionBus(const OpenSessionBus&) = delete;
    OpenSessionBus& operator=(const OpenSessionBus&) = delete;

    const QString& address() const { return address_; }
    // A connection of this process to it, under a name of the test's.
    QDBusConnection connect(const QString& name);

    // Whether a call can be made as another user here: as root, through setpriv.
    static bool canCallAsAnotherUser();
    struct Call {
        bool finished = false;
        int status = -1;
        QString output;
        QString error;
    };
    // dbus-send with these arguments (destination, path, interface.member, typed arguments) as
    // user 65534, or as this process's own user; the event loop runs meanwhile, since the service
    // called is served here.
    Call send(const QStringList& arguments, bool asAnotherUser = true) const;
    // The call, made as user 65534, was answered with AccessDenied (and Orvo's reason).
    ::testing::AssertionResult refusedToAnotherUser(const QStringList& arguments) const;

private:
    OpenSessionBus() = default;

    QString directory_;
    std::unique_ptr<QProcess> daemon_;
    QString address_;
    QStringList connections_;
};

} // namespace orvo::test
