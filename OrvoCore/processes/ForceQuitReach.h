#pragma once

#include "vocabulary/AppInfo.h"

#include <cstdint>
#include <vector>

namespace orvo {

class ProcessTable;
class Workspace;

// The related processes of an application that its force quit may reach, out of app.relatedPids:
// none that is listed as another application (in the monitor's list or the desktop's), none in a
// systemd unit other than those of the application's own processes, and, for a part of the desktop
// itself (its shell), none outside the process tree of its own processes. pid is the process the
// force quit is for.
std::vector<std::int32_t> relatedPidsWithinReach(const AppInfo& app, std::int32_t pid, const std::vector<AppInfo>& listed,
                                                 Workspace& workspace, const ProcessTable& table);

} // namespace orvo
