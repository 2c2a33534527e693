#pragma once

namespace orvo {

// Connects the settings to the backup manager and cloud sync (SettingsSyncHooks). Called once at
// start-up, before the settings are loaded; calling it again changes nothing.
void installSettingsSyncHooks();

} // namespace orvo
