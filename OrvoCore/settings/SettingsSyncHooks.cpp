/*
 * Provides the one hooks object of the process, created on the first call of shared().
 */
#include "settings/SettingsSyncHooks.h"

#include "settings/UserSettings.h"

namespace orvo {

SettingsSyncHooks& SettingsSyncHooks::shared()
{
    static SettingsSyncHooks hooks;
    return hooks;
}

// Defaulted here because destroying the unique_ptr needs the complete UserSettings, which the
// header only declares.
SettingsSyncHooks::NewestBackup::NewestBackup() = default;
SettingsSyncHooks::NewestBackup::~NewestBackup() = default;
SettingsSyncHooks::NewestBackup::NewestBackup(NewestBackup&&) noexcept = default;
SettingsSyncHooks::NewestBackup& SettingsSyncHooks::NewestBackup::operator=(NewestBackup&&) noexcept = default;

} // namespace orvo
