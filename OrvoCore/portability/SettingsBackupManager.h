#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace orvo {

class UserSettings;
class UserDefaults;

// Dated settings backups with retention, restore and recovery.
// (Seam: backups and recovery follow.)
class SettingsBackupManager {
public:
    static SettingsBackupManager& shared();

    // While true, UserSettings::save() does nothing.
    static bool isRestoring();
    static void setRestoring(bool restoring);

    void performAutoBackup(const UserSettings& settings);

    // The newest decodable backup in the folder (the direct edition's when none is given), written
    // back under "userSettings" in defaults; nullptr when there is none.
    static std::unique_ptr<UserSettings> recoverFromLocalBackup(UserDefaults& defaults, const std::optional<QString>& backupDirectory);
};

} // namespace orvo
