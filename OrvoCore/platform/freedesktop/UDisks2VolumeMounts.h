#pragma once

#include "platform/VolumeMounts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <memory>

namespace orvo {

// The mounted file systems that UDisks2 manages on the system bus: its block devices with a
// mounted Filesystem interface, whether they are read-only and whether a Loop interface (a disk
// image) backs them. Any change the service announces (an object added or removed, a property
// changed) reads the list again; mounts and unmounts are the difference to the last list.
class UDisks2VolumeMounts final : public QObject, public VolumeMounts {
    Q_OBJECT
public:
    explicit UDisks2VolumeMounts(QDBusConnection bus = QDBusConnection::systemBus());
    ~UDisks2VolumeMounts() override;

    void start() override;
    std::vector<MountedVolume> mountedVolumes() const override { return volumes_; }
    QCoro::Task<void> detach(MountedVolume volume) override;

    // True once the first list was read (or reading it failed).
    bool hasLoaded() const { return loaded_; }

private Q_SLOTS:
    void onServiceChanged(const QDBusMessage& message);

private:
    QCoro::Task<void> refresh();
    QCoro::Task<std::vector<MountedVolume>> readVolumes();

    QDBusConnection bus_;
    std::vector<MountedVolume> volumes_;
    bool started_ = false;
    bool loaded_ = false;
    bool refreshing_ = false;
    bool refreshAgain_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo
