#pragma once

#include "platform/Signal.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <vector>

namespace orvo {

// One mounted file system as the disk service reports it.
struct MountedVolume {
    QString mountPath;  // the mount point; also what identifies the volume while it is mounted
    QString name;       // the file system's label; empty when it has none
    bool readOnly = false;
    // Backed by a loop device, that is by a disk-image file.
    bool isDiskImage = false;
    // The disk service's own name for the device (an object path), for detaching it.
    QString device;
    bool operator==(const MountedVolume&) const = default;
};

// Why a volume could not be detached: the service's error, with a code (0 when it gave none).
class VolumeDetachError : public std::exception {
public:
    VolumeDetachError(int code, QString message) : code_(code), message_(std::move(message)), what_(message_.toUtf8()) {}
    int code() const { return code_; }
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return what_.constData(); }

private:
    int code_;
    QString message_;
    QByteArray what_;
};

// The mounted volumes of the machine, their mounts and unmounts, and detaching a disk image.
// Main thread.
class VolumeMounts {
public:
    virtual ~VolumeMounts() = default;

    // Starts following the disk service. The volumes already mounted are then in mountedVolumes()
    // once the first answer came (the first didMount for each of them is not sent).
    virtual void start() = 0;
    virtual std::vector<MountedVolume> mountedVolumes() const = 0;
    // Unmounts the volume and, for a disk image, lets go of its loop device. Throws VolumeDetachError.
    virtual QCoro::Task<void> detach(MountedVolume volume) = 0;

    Signal<const MountedVolume&> didMount;
    // The mount path of a volume that is gone.
    Signal<const QString&> didUnmount;
    // After start(), when the already mounted volumes are known.
    Signal<> didLoad;
};

} // namespace orvo
