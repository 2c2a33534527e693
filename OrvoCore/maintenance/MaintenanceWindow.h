#pragma once

namespace orvo {

// Opens the maintenance window ("Deep Clean") with a new screen of its own, which starts a scan;
// each opening starts afresh. Needs a QGuiApplication; does nothing without one.
void showMaintenanceWindow();

} // namespace orvo
