#include "portability/SettingsBackupManager.h"

#include "settings/UserSettings.h"

namespace orvo {

namespace {
bool restoring = false;
}

SettingsBackupManager& SettingsBackupManager::shared()
{
    static SettingsBackupManager manager;
    return manager;
}

bool SettingsBackupManager::isRestoring() { return restoring; }
void SettingsBackupManager::setRestoring(bool value) { restoring = value; }

void SettingsBackupManager::performAutoBackup(const UserSettings&) {}

std::unique_ptr<UserSettings> SettingsBackupManager::recoverFromLocalBackup(UserDefaults&, const std::optional<QString>&)
{
    return nullptr;
}

} // namespace orvo
