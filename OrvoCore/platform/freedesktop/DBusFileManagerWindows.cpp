/*
 * Asks the file manager over D-Bus which locations its windows show, then asks the bus itself
 * which process owns that service name. The first answer decides the outcome: without a usable one
 * the result is empty, while a failed second call still returns the locations. Both calls are
 * awaited in sequence under the same timeout.
 */
#include "platform/freedesktop/DBusFileManagerWindows.h"

#include <QCoro/QCoroDBus>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QMap>

namespace orvo {

namespace {
const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");
} // namespace

DBusFileManagerWindows::DBusFileManagerWindows(QDBusConnection bus, int timeoutMs) : bus_(std::move(bus)), timeoutMs_(timeoutMs) {}

QCoro::Task<std::optional<FileManagerWindowListing>> DBusFileManagerWindows::openWindowsWithLocations()
{
    if (!bus_.isConnected())
        co_return std::nullopt;
    QDBusMessage get = QDBusMessage::createMethodCall(kFileManagerService, QStringLiteral("/org/freedesktop/FileManager1"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // The interface holding the property has the same name as the service, so one constant serves
    // both.
    get << kFileManagerService << QStringLiteral("OpenWindowsWithLocations");
    // Members are used again after this suspension, so the object must outlive the task.
    const QDBusMessage reply = co_await bus_.asyncCall(get, timeoutMs_);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return std::nullopt;
    // A property reply wraps its value in a variant; a container inside arrives as a still
    // undecoded QDBusArgument.
    const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
    if (!value.canConvert<QDBusArgument>())
        co_return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    // Only a map from string to string list may reach the extraction below, which relies on that
    // layout.
    if (argument.currentSignature() != QLatin1String("a{sas}"))
        co_return std::nullopt;
    QMap<QString, QStringList> map;
    argument >> map;

    FileManagerWindowListing listing;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        listing.locations[it.key()] = it.value();

    QDBusMessage owner = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                        QStringLiteral("org.freedesktop.DBus"),
                                                        QStringLiteral("GetConnectionUnixProcessID"));
    owner << kFileManagerService;
    const QDBusMessage ownerReply = co_await bus_.asyncCall(owner, timeoutMs_);
    // On failure the owner keeps its default value.
    if (ownerReply.type() == QDBusMessage::ReplyMessage && !ownerReply.arguments().isEmpty())
        listing.owner = pid_t(ownerReply.arguments().first().toUInt());
    co_return listing;
}

} // namespace orvo
