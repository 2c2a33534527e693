#include "platform/freedesktop/UDisks2VolumeMounts.h"

#include "platform/DBusProperties.h"
#include "platform/HelperLogging.h"

#include <QCoro/QCoroDBus>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QFile>

#include <algorithm>

namespace orvo {

namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kRootPath = QStringLiteral("/org/freedesktop/UDisks2");
const QString kManagerPath = QStringLiteral("/org/freedesktop/UDisks2/Manager");
const QString kManagerInterface = QStringLiteral("org.freedesktop.UDisks2.Manager");
const QString kBlockInterface = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kFilesystemInterface = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kLoopInterface = QStringLiteral("org.freedesktop.UDisks2.Loop");
const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// MountPoints is an array of NUL-terminated byte strings ("aay").
QStringList mountPoints(const QVariant& value)
{
    QList<QByteArray> raw;
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentSignature() != QLatin1String("aay"))
            return {};
        raw = qdbus_cast<QList<QByteArray>>(argument);
    } else if (value.canConvert<QList<QByteArray>>()) {
        raw = value.value<QList<QByteArray>>();
    }
    QStringList paths;
    for (QByteArray path : raw) {
        if (path.endsWith('\0'))
            path.chop(1);
        if (!path.isEmpty())
            paths << QFile::decodeName(path);
    }
    return paths;
}

QString describe(const QDBusMessage& reply)
{
    return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

} // namespace

UDisks2VolumeMounts::UDisks2VolumeMounts(QDBusConnection bus) : bus_(std::move(bus)) {}

UDisks2VolumeMounts::~UDisks2VolumeMounts() { *alive_ = false; }

void UDisks2VolumeMounts::start()
{
    if (started_)
        return;
    started_ = true;
    if (bus_.isConnected()) {
        // Qt follows the service name's owner, so no other client can pose as the disk service.
        bus_.connect(kService, kRootPath, kObjectManager, QStringLiteral("InterfacesAdded"), this, SLOT(onServiceChanged(QDBusMessage)));
        bus_.connect(kService, kRootPath, kObjectManager, QStringLiteral("InterfacesRemoved"), this, SLOT(onServiceChanged(QDBusMessage)));
        bus_.connect(kService, QString(), kProperties, QStringLiteral("PropertiesChanged"), this, SLOT(onServiceChanged(QDBusMessage)));
    } else {
        qCWarning(log::volumeCleanup) << "no system bus: installer volumes are not followed";
    }
    refresh();
}

void UDisks2VolumeMounts::onServiceChanged(const QDBusMessage&) { refresh(); }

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
        refreshAgain_ = false;
        auto now = co_await readVolumes();
        if (!*alive)
            co_return;
        const auto previous = std::exchange(volumes_, now);
        const bool first = !loaded_;
        loaded_ = true;
        if (first) {
            didLoad.emit();
            continue;
        }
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

QCoro::Task<std::vector<MountedVolume>> UDisks2VolumeMounts::readVolumes()
{
    std::vector<MountedVolume> volumes;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kManagerPath, kManagerInterface, QStringLiteral("GetBlockDevices"));
    call << QVariantMap();
    const QDBusMessage reply = co_await bus_.asyncCall(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("ao")) {
        qCInfo(log::volumeCleanup, "cannot list block devices: %s", qUtf8Printable(describe(reply)));
        co_return volumes;
    }
    const auto paths = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().constFirst());
    for (const auto& path : paths) {
        const auto filesystem = co_await DBusProperties(bus_, kService, path.path(), kFilesystemInterface).getAll();
        if (!filesystem.value)
            continue;
        const QStringList mounts = mountPoints(filesystem.value->value(QStringLiteral("MountPoints")));
        if (mounts.isEmpty())
            continue;
        const auto block = co_await DBusProperties(bus_, kService, path.path(), kBlockInterface).getAll();
        const auto loop = co_await DBusProperties(bus_, kService, path.path(), kLoopInterface).getAll();
        MountedVolume volume;
        volume.device = path.path();
        volume.isDiskImage = loop.value.has_value();
        if (block.value) {
            // An unknown read-only flag counts as writable.
            volume.readOnly = block.value->value(QStringLiteral("ReadOnly")).toBool();
            volume.name = block.value->value(QStringLiteral("IdLabel")).toString();
        }
        for (const auto& mount : mounts) {
            volume.mountPath = mount;
            volumes.push_back(volume);
        }
    }
    co_return volumes;
}

QCoro::Task<void> UDisks2VolumeMounts::detach(MountedVolume volume)
{
    const QVariantMap noOptions;
    QDBusMessage unmount = QDBusMessage::createMethodCall(kService, volume.device, kFilesystemInterface, QStringLiteral("Unmount"));
    unmount << noOptions;
    const QDBusMessage unmounted = co_await bus_.asyncCall(unmount);
    if (unmounted.type() != QDBusMessage::ReplyMessage)
        throw VolumeDetachError(1, describe(unmounted));
    if (!volume.isDiskImage)
        co_return;
    QDBusMessage release = QDBusMessage::createMethodCall(kService, volume.device, kLoopInterface, QStringLiteral("Delete"));
    release << noOptions;
    const QDBusMessage released = co_await bus_.asyncCall(release);
    if (released.type() != QDBusMessage::ReplyMessage)
        throw VolumeDetachError(2, describe(released));
}

} // namespace orvo
