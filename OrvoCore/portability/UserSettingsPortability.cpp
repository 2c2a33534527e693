// The members of UserSettings that keep the portable-profile bookkeeping and recover settings from
// backups. (Placeholders: the bookkeeping and recovery follow.)
#include "settings/UserSettings.h"

#include "platform/UserDefaults.h"
#include "portability/SettingsBackupManager.h"

namespace orvo {

void UserSettings::seedPortableProfileSnapshotIfNeeded(const PortableSettingsProfile&) {}
void UserSettings::recordPortableProfileRevisions(const std::set<QString>&, const std::optional<PortableSettingsProfile>&,
                                                  const std::optional<PortableSettingsProfile>&)
{
}
void UserSettings::adoptPortableProfileMetadata(const PortableSettingsProfile&) {}
void UserSettings::bumpPortableProfileRevisionsForLocalChanges() {}
void UserSettings::applyPortableProfile(const PortableSettingsProfile&) {}

std::unique_ptr<UserSettings> UserSettings::recoverFromLocalBackup(std::shared_ptr<UserDefaults> userDefaults,
                                                                  const std::optional<QString>& backupDirectory)
{
    return SettingsBackupManager::recoverFromLocalBackup(*userDefaults, backupDirectory);
}

} // namespace orvo
