#include "platform/freedesktop/OrvoSessionBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QThread>

#include <unistd.h>

#include <vector>

namespace orvo::sessionbus {

namespace {

Forwarded callRunningInstance(const QString& method, const QVariantList& arguments)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return {};
    if (!bus.interface()->isServiceRegistered(kServiceName).value())
        return {};
    QDBusMessage call = QDBusMessage::createMethodCall(kServiceName, kObjectPath, kInterface, method);
    call.setArguments(arguments);
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return {Forwarded::Outcome::handed, {}};
    if (reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == kRefusedError)
        return {Forwarded::Outcome::refused, reply.errorMessage()};
    // The running Orvo owns the name and has the call queued; it is only slow to answer. Starting a
    // second copy then would meet its lock and sit there showing that Orvo is already running.
    if (reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NoReply"))
        return {Forwarded::Outcome::handed, {}};
    return {};
}

} // namespace

Forwarded forwardUrlToRunningInstance(const QString& url) { return callRunningInstance(kOpenURLMethod, {url}); }

bool showRunningInstance() { return callRunningInstance(kShowPopoverMethod, {}).outcome == Forwarded::Outcome::handed; }

void endBusThread()
{
    QDBusConnection session = QDBusConnection::sessionBus();
    // The connection's bus object lives in Qt's D-Bus thread.
    QDBusConnectionInterface* bus = session.interface();
    QThread* thread = bus ? bus->thread() : nullptr;
    if (!thread || thread == QThread::currentThread() || !thread->isRunning())
        return;
    // Qt keeps pointers to its default connections for later calls: held here for the rest of the
    // process, they stay closed connections, never freed ones.
    static const auto* kept = new std::vector<QDBusConnection>{session, QDBusConnection(QStringLiteral("qt_default_system_bus"))};
    (void)kept;
    pid_t task = 0;
    QMetaObject::invokeMethod(bus, [&task] { task = ::gettid(); }, Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
    // wait() returns as the thread's function does; its per-thread data goes as the thread exits
    // after that, which the kernel shows by removing the task.
    const QString entry = QStringLiteral("/proc/self/task/%1").arg(task);
    for (int waited = 0; task > 0 && waited < 10'000 && QFileInfo::exists(entry); ++waited)
        ::usleep(1000);
}

} // namespace orvo::sessionbus
