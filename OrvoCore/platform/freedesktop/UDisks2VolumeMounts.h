#pragma once

#include "platform/VolumeMounts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <memory>
#include <optional>

namespace orvo {

// The mounted file systems that UDisks2 manages on the system bus: its block devices with a
// mounted Filesystem interface, whether they are read-only and whether a loop device backed by an
// image file carries them. Any change the service announces (an object added or removed, a
// property changed) reads the list again; mounts and unmounts are the difference to the last list.
// Every call is bounded by a time-out on the main scheduler; a list that cannot be read leaves the
// last one in place.
class UDisks2VolumeMounts final : public QObject, public VolumeMounts {
    Q_OBJECT
public:
    // The D-Bus default; unmounting a large file system may take a while.
    static constexpr double kReplyTimeout = 25.0;

    explicit UDisks2VolumeMounts(QDBusConnection bus = QDBusConnection::systemBus(), double replyTimeout = kReplyTimeout);
    ~UDisks2VolumeMounts() override;

    void start() override;
    std::vector<MountedVolume> mountedVolumes() const override { return volumes_; }
    QCoro::Task<void> detach(MountedVolume volume) override;

    // True once the first list was read (or reading it failed).
    bool hasLoaded() const { return loaded_; }

    // The mounted volumes of a GetManagedObjects reply; nothing when the reply has another shape.
    static std::optional<std::vector<MountedVolume>> parse(const QDBusMessage& reply);

private Q_SLOTS:
    void onServiceChanged(const QDBusMessage& message);

private:
    QCoro::Task<void> refresh();
    QCoro::Task<std::optional<std::vector<MountedVolume>>> readVolumes();
    QCoro::Task<std::optional<QDBusMessage>> call(QDBusMessage message);

    QDBusConnection bus_;
    double replyTimeout_;
    std::vector<MountedVolume> volumes_;
    bool started_ = false;
    bool loaded_ = false;
    bool refreshing_ = false;
    bool refreshAgain_ = false;
    bool unavailableLogged_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo
