#pragma once

namespace orvo {

// Opens the maintenance window ("Deep Clean") with a new screen of its own, which starts a scan;
// a request while it is open raises it. Needs a QGuiApplication; does nothing without one.
void showMaintenanceWindow();

} // namespace orvo
