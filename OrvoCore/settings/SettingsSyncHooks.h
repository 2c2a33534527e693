#pragma once

#include <QString>

#include <cstdint>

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
    // For a settings file that was damaged: the readable backup of the highest revision. It becomes
    // the stored settings, live in the store, only when its revision is above the one given (always
    // when none is).
    struct NewestBackup {
        std::unique_ptr<UserSettings> settings; // live; none when no backup was taken
        QString name;
        bool onboardingCompleted = false;       // the newest readable backup says so
        ~NewestBackup();
        NewestBackup();
        NewestBackup(NewestBackup&&) noexcept;
        NewestBackup& operator=(NewestBackup&&) noexcept;
    };
    std::function<NewestBackup(std::shared_ptr<UserDefaults>, const std::optional<QString>&, std::optional<std::uint64_t> above)>
        recoverNewerBackup;

    static SettingsSyncHooks& shared();

    bool restoring() const { return isRestoring && isRestoring(); }
};

} // namespace orvo
