#pragma once

#include "platform/Date.h"
#include "portability/BackupCalendar.h"
#include "settings/SettingsSyncHooks.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace orvo {

class UserSettings;
class UserDefaults;

// A backup file that cannot be read (missing, not a regular file, too large, I/O error).
struct BackupReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Dated settings backups in one folder: creation, listing, the daily automatic backup, retention,
// restore and recovery. Main thread only.
class SettingsBackupManager {
public:
    struct BackupInfo {
        QString url; // the file's path
        Date creationDate;
        QString filename;
        QString reason;

        const QString& id() const { return url; }
        // The creation date for display, in the user's locale and time zone.
        QString formattedDate() const;
        bool operator==(const BackupInfo&) const = default;
    };

    using Clock = std::function<Date()>;
    // The creation date of a file when the system records one; absent falls back to the name's
    // time stamp, and then to the distant past.
    using CreationDateReader = std::function<std::optional<Date>(const QString& path)>;

    static constexpr const char* reasonAuto = "Auto";
    static constexpr const char* reasonBeforeRestore = "BeforeRestore";
    static constexpr const char* reasonBeforeCloudSyncDown = "BeforeCloudSyncDown";
    static constexpr const char* reasonBeforeCloudMigration = "BeforeCloudMigration";
    // Stored settings that no longer decode, kept before anything replaces them.
    static constexpr const char* reasonUnreadable = "Unreadable";

    // A manager of the given folder. Creates nothing and deletes nothing by itself.
    explicit SettingsBackupManager(QString backupDirectory, Clock now = {}, BackupCalendar calendar = BackupCalendar::current());

    // The direct edition's manager, created on first use: its folder is created when missing and
    // one retention pass runs before it is handed out.
    static SettingsBackupManager& shared();
    // Replaces the shared manager for all later callers (nullptr: create afresh on next use).
    static void setShared(std::unique_ptr<SettingsBackupManager> manager);

    // While true, the settings are neither saved nor written: a restored document is waiting for
    // the restart that loads it.
    static bool isRestoring();
    static void setRestoring(bool restoring);

    // The top-level settings keys that hold portable-profile bookkeeping; the automatic backup's
    // content comparison leaves them out.
    static const std::array<std::string_view, 6>& ignoredComparisonKeys();
    static bool isComparableEntry(std::string_view key);

    const QString& backupDirectory() const { return backupDirectory_; }

    Clock now;
    BackupCalendar calendar;
    int dailyRetention = 7;
    int weeklyRetention = 4;
    int monthlyRetention = 3;
    CreationDateReader creationDateReader;

    // Writes one backup of the settings (sorted-key JSON, 0600) and runs the retention pass.
    // Failures are logged, never thrown. Returns the file name, absent on failure.
    std::optional<QString> createBackup(const UserSettings& settings, const QString& reason, std::optional<Date> at = std::nullopt);
    // The same for a settings document already in bytes. Returns the file name, absent on failure.
    std::optional<QString> createBackupFromData(const QByteArray& json, const QString& reason, std::optional<Date> at = std::nullopt);

    // Newest first; empty when the folder cannot be listed.
    std::vector<BackupInfo> getBackups() const;

    // At most one "Auto" backup a calendar day, and only when the settings differ from the newest
    // backup in more than the portable-profile bookkeeping.
    void performAutoBackup(const UserSettings& settings);
    bool hasChangedSinceNewestBackup(const QByteArray& currentSettingsJson) const;
    static bool isEquivalentIgnoringPortableMetadata(const QByteArray& a, const QByteArray& b);

    // Thins the folder to the newest file of recent days, weeks and months.
    void pruneOldBackups();

    // Validates the backup, then sets isRestoring, drops any scheduled write of the live settings,
    // keeps the stored settings as a "BeforeRestore" backup and stores the backup's settings, with
    // new local revisions for what the restore changed, in the live settings' store (the standard
    // store without live settings). Throws BackupReadError or DecodingError, changing nothing.
    void restore(const QString& path, UserSettings* liveSettings = nullptr);
    // The same with a backup's contents already read (its file name for the log), so that what was
    // checked is what is restored.
    void restoreDocument(const QByteArray& bytes, const QString& name, UserSettings* liveSettings = nullptr);

    // The newest backup that decodes becomes the stored settings and is returned, live in the given
    // store. Stored settings that do not decode are first kept as an "Unreadable" backup.
    std::unique_ptr<UserSettings> recover(const std::shared_ptr<UserDefaults>& userDefaults);
    // recover() with a manager of the given folder, or of the direct edition's folder.
    static std::unique_ptr<UserSettings> recoverFromLocalBackup(std::shared_ptr<UserDefaults> userDefaults,
                                                                const std::optional<QString>& backupDirectory);

    // For a settings file that was damaged, whose own settings (if any could be read) have the
    // revision `above`: the backup that decodes with the highest revision (the newest by date among
    // equals) becomes the stored settings, live in the store, when its revision is higher; else
    // nothing changes. Either way the answer tells whether that backup says onboarding was completed.
    SettingsSyncHooks::NewestBackup recoverNewer(const std::shared_ptr<UserDefaults>& userDefaults, std::optional<std::uint64_t> above);
    static SettingsSyncHooks::NewestBackup recoverNewerLocalBackup(std::shared_ptr<UserDefaults> userDefaults,
                                                                   const std::optional<QString>& backupDirectory,
                                                                   std::optional<std::uint64_t> above);

private:
    // Backup files newest first (stable over the names' order); absent when the folder cannot be listed.
    std::optional<std::vector<BackupInfo>> listBackups() const;
    Date creationDate(const QString& path, const QString& fileName) const;
    Date currentTime() const;
    void keepUnreadableStoredSettings(UserDefaults& userDefaults);

    QString backupDirectory_;
};

} // namespace orvo
