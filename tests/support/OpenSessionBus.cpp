/*
 * Runs a private dbus-daemon whose configuration lets any user connect, own names and make calls,
 * and checks how services exported on it answer a foreign user. start() writes the configuration,
 * launches the daemon and reads the bus address from its output; connect() and send() both use
 * that address, so they need a bus that start() returned. Calls go out through a dbus-send child
 * process while this thread's event loop keeps serving, and refusedToAnotherUser() judges the
 * result.
 */
#include "support/OpenSessionBus.h"

#include "support/FakeDBusService.h"

#include "platform/freedesktop/OwnUserCallers.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

namespace orvo::test {

namespace {
// An abstract socket: any user may reach it, whatever the folders above a path would allow.
const char* const kConfiguration = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:abstract=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
} // namespace

std::unique_ptr<OpenSessionBus> OpenSessionBus::start()
{
    static int started = 0;
    std::unique_ptr<OpenSessionBus> bus(new OpenSessionBus());
    QTemporaryDir directory;
    // The folder has to outlive this local object, as the daemon reads its configuration from
    // there.
    directory.setAutoRemove(false);
    bus->directory_ = directory.path();
    const QString configuration = bus->directory_ + QStringLiteral("/bus.conf");
    QFile file(configuration);
    // The process id keeps parallel test programs apart and the counter keeps the buses of one
    // program apart: in process 4242 the second start() uses orvo-test-open-bus-4242-2.
    const QString socket = QStringLiteral("orvo-test-open-bus-%1-%2").arg(QCoreApplication::applicationPid()).arg(++started);
    if (!file.open(QIODevice::WriteOnly) || file.write(QString::fromLatin1(kConfiguration).arg(socket).toUtf8()) < 0)
        return nullptr;
    file.close();
    bus->daemon_ = std::make_unique<QProcess>();
    bus->daemon_->start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--config-file=") + configuration, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!bus->daemon_->waitForStarted(5000))
        return nullptr;
    QByteArray address;
    // The address may arrive in pieces, so reading goes on to the newline; a daemon that exits or
    // stays silent for 30 s ends the wait.
    while (!address.contains('\n') && bus->daemon_->waitForReadyRead(30'000))
        address += bus->daemon_->readAllStandardOutput();
    bus->address_ = QString::fromUtf8(address.trimmed());
    if (bus->address_.isEmpty())
        return nullptr;
    return bus;
}

OpenSessionBus::~OpenSessionBus()
{
    // QtDBus keeps named connections in a process-wide table, so they stay open until closed by
    // name.
    for (const QString& name : connections_)
        QDBusConnection::disconnectFromBus(name);
    if (daemon_) {
        daemon_->kill();
        daemon_->waitForFinished(5000);
    }
    if (!directory_.isEmpty())
        QTemporaryDir(directory_).remove();
}

QDBusConnection OpenSessionBus::connect(const QString& name)
{
    connections_ << name;
    return QDBusConnection::connectToBus(address_, name);
}

bool OpenSessionBus::canCallAsAnotherUser()
{
    return ::getuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()
           && !QStandardPaths::findExecutable(QStringLiteral("dbus-send")).isEmpty();
}

OpenSessionBus::Call OpenSessionBus::send(const QStringList& arguments, bool asAnotherUser) const
{
    QStringList command{QStringLiteral("dbus-send"), QStringLiteral("--bus=") + address_, QStringLiteral("--print-reply")};
    command << arguments;
    if (asAnotherUser)
        command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups")}
                  + command;
    QProcess process;
    // takeFirst() runs before start() is entered and the list goes by reference, so start() sees
    // the arguments without the program.
    process.start(command.takeFirst(), command);
    Call call;
    if (!process.waitForStarted(30'000))
        return call;
    // Only a hang is caught here: the answer comes from this thread's loop.
    call.finished = pumpEventsUntil([&] { return process.state() == QProcess::NotRunning; }, 120'000);
    if (!call.finished) {
        process.kill();
        process.waitForFinished(5000);
        return call;
    }
    // -1 also stands for a dbus-send ended by a signal, whose exit code means nothing.
    call.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    call.output = QString::fromUtf8(process.readAllStandardOutput());
    call.error = QString::fromUtf8(process.readAllStandardError());
    return call;
}

::testing::AssertionResult OpenSessionBus::refusedToAnotherUser(const QStringList& arguments) const
{
    const Call call = send(arguments);
    // Skips destination and path, so a failure message starts with interface.member.
    const QString what = arguments.mid(2).join(QLatin1Char(' '));
    if (!call.finished)
        return ::testing::AssertionFailure() << what.toStdString() << ": no answer";
    // AccessDenied alone could come from the bus daemon itself, so the service's own refusal text
    // has to be there too.
    if (call.status == 0 || !call.error.contains(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"))
        || !call.error.contains(OwnUserCallers::refusal))
        return ::testing::AssertionFailure() << what.toStdString() << " was answered with status " << call.status << ": "
                                             << call.output.toStdString() << call.error.toStdString();
    return ::testing::AssertionSuccess();
}

} // namespace orvo::test
