#pragma once

#include "platform/Workspace.h"

#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

// One full-screen space and the application that owns it. On an EWMH desktop a full-screen space
// is a window in _NET_WM_STATE_FULLSCREEN that is not minimized; its space is the desktop it is
// on, and its display is named by the monitor area it covers.
struct FullScreenSpaceInfo {
    std::uint64_t spaceID = 0;
    QString displayUUID;
    std::optional<pid_t> ownerPID;
    QString ownerName;
    std::optional<QString> ownerBundleIdentifier;
    bool operator==(const FullScreenSpaceInfo&) const = default;
};

// The full-screen spaces and the space each display shows, read from the workspace's windows.
class FullScreenSpaces {
public:
    explicit FullScreenSpaces(Workspace& workspace) : workspace_(workspace) {}

    // In stacking order, bottom to top. Changes nothing.
    std::vector<FullScreenSpaceInfo> fullScreenSpaces();
    // The first space owned by this process or, failing that for a space, by an application with
    // the same base bundle identifier.
    std::optional<FullScreenSpaceInfo> fullScreenSpace(pid_t pid, const std::optional<QString>& bundleIdentifier);
    // Whether the display shows the space. Desktops span every monitor, so this is the desktop the
    // window manager shows; an unknown current desktop shows no space.
    bool isShowing(const FullScreenSpaceInfo& space);

private:
    Workspace& workspace_;
};

} // namespace orvo
