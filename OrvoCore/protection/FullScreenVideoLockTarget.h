#pragma once

#include <QString>

#include <cstdint>

namespace orvo {

// The application whose full-screen video the lock keeps in front, and where that video is.
struct FullScreenVideoLockTarget {
    std::int32_t pid = 0;
    QString bundleIdentifier;
    std::uint64_t spaceID = 0;
    QString displayUUID;
    QString appName;
    bool operator==(const FullScreenVideoLockTarget&) const = default;
};

} // namespace orvo
