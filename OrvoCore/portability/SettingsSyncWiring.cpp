/*
 * Fills the shared hook table with forwarding lambdas, through which settings code can reach
 * backup and cloud sync; they capture nothing, and the shared managers are fetched when a hook
 * runs, not while it is installed.
 */
#include "portability/SettingsSyncWiring.h"

#include "portability/CloudSyncManager.h"
#include "portability/SettingsBackupManager.h"
#include "settings/SettingsSyncHooks.h"
#include "settings/UserSettings.h"

namespace orvo {

void installSettingsSyncHooks()
{
    // Held by reference, so the assignments below land in the shared table and not in a copy.
    auto& hooks = SettingsSyncHooks::shared();
    hooks.isRestoring = [] { return SettingsBackupManager::isRestoring(); };
    hooks.performAutoBackup = [](UserSettings& settings) { SettingsBackupManager::shared().performAutoBackup(settings); };
    hooks.isCloudSyncEnabled = [] { return CloudSyncManager::shared().isSyncEnabled.get(); };
    hooks.setCloudSyncEnabled = [](bool enabled) { CloudSyncManager::shared().setSyncEnabled(enabled); };
    hooks.syncUpProfile = [] { CloudSyncManager::shared().syncUpProfile(); };
    hooks.syncUpScenes = [] { CloudSyncManager::shared().syncUpScenes(); };
    // Called on the class, without fetching the shared manager; the move hands this call's share
    // of the defaults on.
    hooks.recoverFromLocalBackup = [](std::shared_ptr<UserDefaults> defaults, const std::optional<QString>& directory) {
        return SettingsBackupManager::recoverFromLocalBackup(std::move(defaults), directory);
    };
    // An empty bound is passed on as it is, so it stays distinct from a bound of 0.
    hooks.recoverNewerBackup = [](std::shared_ptr<UserDefaults> defaults, const std::optional<QString>& directory,
                                  std::optional<std::uint64_t> above) {
        return SettingsBackupManager::recoverNewerLocalBackup(std::move(defaults), directory, above);
    };
}

} // namespace orvo
