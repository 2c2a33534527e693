#pragma once

#include "platform/Scheduler.h"
#include "platform/VolumeMounts.h"

#include <QString>

#include <algorithm>
#include <exception>
#include <functional>
#include <vector>

namespace orvo::test {

// Mounted volumes the test mounts and unmounts by hand. Detach requests are recorded and answered
// by `onDetach` (nothing: success, after which the volume's unmount is announced, a moment later
// as the disk service's signal would come).
class FakeVolumeMounts final : public VolumeMounts {
public:
    std::vector<MountedVolume> volumes;
    std::vector<MountedVolume> detachCalls;
    std::function<void(const MountedVolume&)> onDetach; // may throw VolumeDetachError
    bool started = false;

    void start() override
    {
        started = true;
        didLoad.emit();
    }
    std::vector<MountedVolume> mountedVolumes() const override { return volumes; }

    QCoro::Task<void> detach(MountedVolume volume) override
    {
        detachCalls.push_back(volume);
        if (onDetach)
            onDetach(volume);
        Scheduler::main().post([this, path = volume.mountPath] { unmount(path); });
        co_return;
    }

    void mount(const MountedVolume& volume)
    {
        volumes.push_back(volume);
        didMount.emit(volume);
    }
    void unmount(const QString& mountPath)
    {
        std::erase_if(volumes, [&](const MountedVolume& v) { return v.mountPath == mountPath; });
        didUnmount.emit(mountPath);
    }
};

} // namespace orvo::test
