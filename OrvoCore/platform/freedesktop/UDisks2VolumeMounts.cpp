/*
 * Keeps a list of the file systems that UDisks2 reports as mounted, announces the differences
 * between one reading and the next, and detaches a volume on request. D-Bus signals serve only as
 * a prompt: each leads to a full read of the managed objects, whose parsed result replaces the
 * stored list and is compared with it by mount path. Nothing is subscribed to or read until
 * start() is called. The coroutines hold a shared alive flag across their waits, because the
 * object may be destroyed while a reply is pending.
 */
#include "platform/freedesktop/UDisks2VolumeMounts.h"

#include "platform/AsyncTimeout.h"
#include "platform/HelperLogging.h"

#include <QCoro/QCoroDBus>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QFile>
#include <QMap>

#include <algorithm>

namespace orvo {

namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kRootPath = QStringLiteral("/org/freedesktop/UDisks2");
const QString kBlockInterface = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kFilesystemInterface = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kLoopInterface = QStringLiteral("org.freedesktop.UDisks2.Loop");
const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

using InterfaceProperties = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceProperties>;

void registerTypes()
{
    // The static initialiser runs once, so repeated calls cost nothing. Both the constructor and
    // parse() call this, since qdbus_cast needs the nested map types registered.
    static const bool registered = [] {
        qDBusRegisterMetaType<InterfaceProperties>();
        qDBusRegisterMetaType<ManagedObjects>();
        return true;
    }();
    (void)registered;
}

// Byte strings ("ay") are NUL-terminated on the wire.
QString decodeBytes(QByteArray bytes)
{
    // Only one trailing NUL is dropped: the seven bytes "/mnt/a\0" become the six-character path
    // "/mnt/a", and a lone NUL becomes an empty string.
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    return QFile::decodeName(bytes);
}

// MountPoints is an array of byte strings ("aay").
QStringList mountPoints(const QVariant& value)
{
    QList<QByteArray> raw;
    // A nested array inside a variant reaches us still marshalled as a QDBusArgument, so its
    // signature is checked before the cast. Any other signature gives an empty list, which parse()
    // treats as not mounted.
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentSignature() != QLatin1String("aay"))
            return {};
        raw = qdbus_cast<QList<QByteArray>>(argument);
    } else if (value.canConvert<QList<QByteArray>>()) {
        raw = value.value<QList<QByteArray>>();
    }
    QStringList paths;
    for (const QByteArray& path : raw)
        if (const QString decoded = decodeBytes(path); !decoded.isEmpty())
            paths << decoded;
    return paths;
}

// Turns an unsuccessful call into text for logs and errors. An empty optional means the time ran
// out; a message that is not an error gets here when parse() rejected its signature, which is then
// shown.
QString describe(const std::optional<QDBusMessage>& reply)
{
    if (!reply)
        return QStringLiteral("UDisks2 did not answer in time");
    if (reply->type() != QDBusMessage::ErrorMessage)
        return QStringLiteral("unexpected reply ") + reply->signature();
    return reply->errorMessage().isEmpty() ? reply->errorName() : reply->errorName() + QStringLiteral(": ") + reply->errorMessage();
}

bool isReply(const std::optional<QDBusMessage>& reply) { return reply && reply->type() == QDBusMessage::ReplyMessage; }

// The loop device is already gone: a loop set up to clear itself goes with its last unmount.
bool isGone(const std::optional<QDBusMessage>& reply)
{
    if (!reply || reply->type() != QDBusMessage::ErrorMessage)
        return false;
    const QString name = reply->errorName();
    return name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") || name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface")
        || name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod");
}

// Not awaited in place when the time runs out: holds its own copy of the connection.
QCoro::Task<QDBusMessage> send(QDBusConnection bus, QDBusMessage message)
{
    co_return co_await bus.asyncCall(message);
}

} // namespace

UDisks2VolumeMounts::UDisks2VolumeMounts(QDBusConnection bus, double replyTimeout) : bus_(std::move(bus)), replyTimeout_(replyTimeout)
{
    registerTypes();
}

// Coroutines still waiting hold their own reference to this flag and read it on waking, before
// they touch members.
UDisks2VolumeMounts::~UDisks2VolumeMounts() { *alive_ = false; }

void UDisks2VolumeMounts::start()
{
    if (started_)
        return;
    // Set before anything else, so that a second call neither doubles the signal connections nor
    // starts another read.
    started_ = true;
    if (bus_.isConnected()) {
        // Qt follows the service name's owner, so no other client can pose as the disk service.
        bus_.connect(kService, kRootPath, kObjectManager, QStringLiteral("InterfacesAdded"), this, SLOT(onServiceChanged(QDBusMessage)));
        bus_.connect(kService, kRootPath, kObjectManager, QStringLiteral("InterfacesRemoved"), this, SLOT(onServiceChanged(QDBusMessage)));
        // The empty path matches every object of the service, as mount points change on the
        // individual block devices and not on the root object.
        bus_.connect(kService, QString(), kProperties, QStringLiteral("PropertiesChanged"), this, SLOT(onServiceChanged(QDBusMessage)));
    }
    // Comes after the subscriptions, so a change during the first read is not missed. It also runs
    // without a bus: the read then fails at once and didLoad is still emitted.
    refresh();
}

void UDisks2VolumeMounts::onServiceChanged(const QDBusMessage&) { refresh(); }

QCoro::Task<std::optional<QDBusMessage>> UDisks2VolumeMounts::call(QDBusMessage message)
{
    // An error reply, not an empty optional, so that describe() does not report a missing bus as a
    // timeout.
    if (!bus_.isConnected())
        co_return QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.Disconnected"), QStringLiteral("no system bus"));
    co_return co_await withTimeout(send(bus_, std::move(message)), replyTimeout_);
}

QCoro::Task<void> UDisks2VolumeMounts::refresh()
{
    // One read at a time; changes during it ask for one more.
    if (refreshing_) {
        refreshAgain_ = true;
        co_return;
    }
    refreshing_ = true;
    auto alive = alive_;
    do {
        // Cleared before the read starts: a change that arrives while waiting sets it again and
        // brings another round.
        refreshAgain_ = false;
        auto read = co_await readVolumes();
        if (!*alive)
            co_return;
        const bool first = !loaded_;
        loaded_ = true;
        // A failed read says nothing about the mounts: the last list stands.
        if (!read) {
            // Loading counts as done even when the first read fails. The next successful read is
            // then no longer the first, so volumes it adds to the list are announced through
            // didMount.
            if (first)
                didLoad.emit();
            // In a do-while loop this jumps to the condition, so a refresh requested during the
            // failed read still takes place.
            continue;
        }
        auto now = std::move(*read);
        // The new list is stored before any signal goes out, so handlers already see the current
        // state. The loops below walk local copies.
        const auto previous = std::exchange(volumes_, now);
        if (first) {
            didLoad.emit();
            continue;
        }
        // With /a and /b before and /b and /c now, didUnmount goes out for /a, then didMount for
        // /c. A volume whose path stays but whose label changed is updated in the list without a
        // signal.
        for (const auto& old : previous)
            if (std::none_of(now.begin(), now.end(), [&](const MountedVolume& v) { return v.mountPath == old.mountPath; }))
                didUnmount.emit(old.mountPath);
        for (const auto& fresh : now)
            if (std::none_of(previous.begin(), previous.end(), [&](const MountedVolume& v) { return v.mountPath == fresh.mountPath; }))
                didMount.emit(fresh);
    } while (refreshAgain_ && *alive);
    if (*alive)
        refreshing_ = false;
}

QCoro::Task<std::optional<std::vector<MountedVolume>>> UDisks2VolumeMounts::readVolumes()
{
    auto alive = alive_;
    const auto reply = co_await call(QDBusMessage::createMethodCall(kService, kRootPath, kObjectManager, QStringLiteral("GetManagedObjects")));
    auto volumes = reply ? parse(*reply) : std::nullopt;
    if (!*alive)
        co_return volumes;
    // Warns once per run of failures; a successful read re-arms the warning.
    if (!volumes && !unavailableLogged_) {
        unavailableLogged_ = true;
        qCWarning(log::volumeCleanup, "cannot list the mounted volumes from UDisks2 (%s): installer volumes are not followed",
                  qUtf8Printable(describe(reply)));
    } else if (volumes) {
        unavailableLogged_ = false;
    }
    co_return volumes;
}

std::optional<std::vector<MountedVolume>> UDisks2VolumeMounts::parse(const QDBusMessage& reply)
{
    // Demarshalling is safe only for the signature it expects.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("a{oa{sa{sv}}}"))
        return std::nullopt;
    registerTypes();
    const auto objects = qdbus_cast<ManagedObjects>(reply.arguments().constFirst());
    std::vector<MountedVolume> volumes;
    for (auto object = objects.cbegin(); object != objects.cend(); ++object) {
        const InterfaceProperties& interfaces = object.value();
        const auto filesystem = interfaces.constFind(kFilesystemInterface);
        if (filesystem == interfaces.cend())
            continue;
        const QStringList mounts = mountPoints(filesystem->value(QStringLiteral("MountPoints")));
        if (mounts.isEmpty())
            continue;
        MountedVolume volume;
        // The object path serves as the device's identity, and detach() addresses its calls to it.
        volume.device = object.key().path();
        // A loop device counts as a disk image only while an image file backs it.
        if (const auto loop = interfaces.constFind(kLoopInterface); loop != interfaces.cend())
            volume.isDiskImage = !decodeBytes(loop->value(QStringLiteral("BackingFile")).toByteArray()).isEmpty();
        if (const auto block = interfaces.constFind(kBlockInterface); block != interfaces.cend()) {
            // An unknown read-only flag counts as writable.
            volume.readOnly = block->value(QStringLiteral("ReadOnly")).toBool();
            volume.name = block->value(QStringLiteral("IdLabel")).toString();
        }
        for (const auto& mount : mounts) {
            // One entry per mount point: a device mounted at two paths yields two volumes that
            // differ only in mountPath.
            volume.mountPath = mount;
            volumes.push_back(volume);
        }
    }
    return volumes;
}

// Unmounts first and, for a disk image, then deletes the loop device. Failure is thrown as
// VolumeDetachError, with code 1 for the unmount and 2 for the loop device; after code 2 the
// unmount has already succeeded.
QCoro::Task<void> UDisks2VolumeMounts::detach(MountedVolume volume)
{
    const QVariantMap noOptions;
    QDBusMessage unmount = QDBusMessage::createMethodCall(kService, volume.device, kFilesystemInterface, QStringLiteral("Unmount"));
    unmount << noOptions;
    const auto unmounted = co_await call(unmount);
    if (!isReply(unmounted)) {
        qCWarning(log::volumeCleanup, "UDisks2 could not unmount %s: %s", qUtf8Printable(volume.mountPath), qUtf8Printable(describe(unmounted)));
        throw VolumeDetachError(1, describe(unmounted));
    }
    if (!volume.isDiskImage)
        co_return;
    QDBusMessage release = QDBusMessage::createMethodCall(kService, volume.device, kLoopInterface, QStringLiteral("Delete"));
    release << noOptions;
    const auto released = co_await call(release);
    // A loop device that vanished with the unmount is the wanted result, so that error counts as
    // success. A timeout does not, since isGone() needs an actual error reply.
    if (!isReply(released) && !isGone(released)) {
        qCWarning(log::volumeCleanup, "UDisks2 could not release the loop device %s: %s", qUtf8Printable(volume.device),
                  qUtf8Printable(describe(released)));
        throw VolumeDetachError(2, describe(released));
    }
}

} // namespace orvo

#include "moc_UDisks2VolumeMounts.cpp"
