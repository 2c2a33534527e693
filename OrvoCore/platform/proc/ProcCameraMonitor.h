#pragma once

#include "platform/CameraMonitor.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>
#include <unistd.h>

namespace orvo {

// A camera is in use while some process holds a video device (/dev/video<n>) open: the open
// descriptors of the user's own processes are read from a /proc tree (others' cannot be read).
// Capture through a media server counts too, since the server holds the device while it streams.
class ProcCameraMonitor final : public CameraMonitor {
public:
    explicit ProcCameraMonitor(QString procRoot = QStringLiteral("/proc"), uid_t uid = ::getuid());

    bool isCameraInUse() override;

    // Whether a descriptor's link target is a video capture device node.
    static bool isVideoDevice(const QByteArray& target);

private:
    QByteArray procRoot_;
    uid_t uid_;
};

} // namespace orvo
