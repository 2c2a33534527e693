#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class UserDefaults;
class UserSettings;

// What the settings ask of backups and cloud sync, which are built on top of them. Installed once
// at start-up (installSettingsSyncHooks in portability/); until then settings save and load alone.
struct SettingsSyncHooks {
    // A restore owns the stored document until the application restarts.
    std::function<bool()> isRestoring;
    std::function<void(UserSettings&)> performAutoBackup;
    std::function<bool()> isCloudSyncEnabled;
    std::function<void(bool)> setCloudSyncEnabled;
    std::function<void()> syncUpProfile;
    std::function<void()> syncUpScenes;
    std::function<std::unique_ptr<UserSettings>(std::shared_ptr<UserDefaults>, const std::optional<QString>&)> recoverFromLocalBackup;

    static SettingsSyncHooks& shared();

    bool restoring() const { return isRestoring && isRestoring(); }
};

} // namespace orvo
