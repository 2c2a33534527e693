#pragma once

#include "windows/WindowModel.h"

#include <set>
#include <vector>

namespace orvo {

// The clean-up of one process's window list and the order of the application groups.
namespace windowlist {

// Drops untitled helper windows that only carry the application's name when the process has a
// real window to switch to, and placeholder windows off every current desktop.
std::vector<WindowItem> filterProcessWindows(const std::vector<WindowItem>& windows, const QString& appName,
                                             const std::set<std::uint64_t>& currentSpaces);
// Drops a window that a better-titled one of the same process covers within 8 points.
std::vector<WindowItem> removeShadowedDuplicates(std::vector<WindowItem> windows);
// One entry per window id, and one per title and whole-number frame unless both are on screen.
std::vector<WindowItem> mergeDuplicates(std::vector<WindowItem> windows);
// Display order: on screen first, then larger area, then smaller id; stable.
void sortIntoDisplayOrder(std::vector<WindowItem>& windows);

// The collection step's order: by name, plain and case-sensitive.
void sortGroupsByPlainName(std::vector<AppGroup>& groups);
// The published order for a sort option; stable.
void sortGroups(std::vector<AppGroup>& groups, WindowSortOption option);

} // namespace windowlist
} // namespace orvo
