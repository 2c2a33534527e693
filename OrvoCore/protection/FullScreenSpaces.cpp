/*
 * Builds the list of full-screen spaces from the workspace's windows and answers questions about
 * it. The list is read afresh on each call and nothing is kept between calls, so a space found
 * earlier may be out of date. The lookup by application walks that list, while isShowing needs
 * only the desktop number.
 */
#include "protection/FullScreenSpaces.h"

#include "platform/StringTables.h"
#include "vocabulary/AppInfo.h"

namespace orvo {

namespace {

// The X geometry notation of the area, e.g. "1920x1080+0+0".
QString displayName(const QRect& area)
{
    return QStringLiteral("%1x%2+%3+%4").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y());
}

} // namespace

std::vector<FullScreenSpaceInfo> FullScreenSpaces::fullScreenSpaces()
{
    std::vector<FullScreenSpaceInfo> out;
    // Empty outside means not asked yet; empty inside means the current desktop is unknown. It is
    // thus read at most once per call.
    std::optional<std::optional<std::uint64_t>> current;
    for (const WorkspaceWindow& window : workspace_.windows()) {
        if (!window.fullScreen || window.hidden)
            continue;
        FullScreenSpaceInfo info;
        // A window on every desktop is on the one shown.
        if (window.space != 0) {
            info.spaceID = window.space;
        } else {
            if (!current)
                current = workspace_.currentSpace();
            // An unknown desktop becomes 0, which isShowing answers with false.
            info.spaceID = current->value_or(0);
        }
        info.displayUUID = displayName(window.geometry);
        if (window.pid > 0) {
            info.ownerPID = window.pid;
            if (const auto app = workspace_.runningApplication(window.pid)) {
                info.ownerBundleIdentifier = app->bundleIdentifier();
                if (app->localizedName())
                    info.ownerName = *app->localizedName();
            }
        }
        if (info.ownerName.isEmpty())
            info.ownerName = localizedString(QStringLiteral("Full Screen"));
        out.push_back(std::move(info));
    }
    return out;
}

std::optional<FullScreenSpaceInfo> FullScreenSpaces::fullScreenSpace(pid_t pid, const std::optional<QString>& bundleIdentifier)
{
    const std::optional<QString> base = bundleIdentifier ? std::optional(AppInfo::baseBundleIdentifier(*bundleIdentifier)) : std::nullopt;
    // Both tests run on one space before the next: with pid 10 listed before pid 20 under the same
    // base identifier, asking for pid 20 returns the space of pid 10.
    for (FullScreenSpaceInfo& space : fullScreenSpaces()) {
        if (space.ownerPID == pid)
            return std::move(space);
        if (base && space.ownerBundleIdentifier && AppInfo::baseBundleIdentifier(*space.ownerBundleIdentifier) == *base)
            return std::move(space);
    }
    return std::nullopt;
}

bool FullScreenSpaces::isShowing(const FullScreenSpaceInfo& space)
{
    const auto current = workspace_.currentSpace();
    return current && space.spaceID != 0 && *current == space.spaceID;
}

} // namespace orvo
