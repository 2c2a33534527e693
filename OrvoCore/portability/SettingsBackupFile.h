#pragma once

#include "platform/Date.h"
#include "portability/BackupCalendar.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace orvo {

// One settings backup file: its name, what the name tells, and reading it safely.
struct SettingsBackupFile {
    static constexpr const char* namePrefix = "UserSettings_Backup_";
    static constexpr const char* nameExtension = "json";
    // Larger files are not backups this system wrote; they are skipped unread.
    static constexpr qint64 maximumSize = 16 * 1024 * 1024;

    // "UserSettings_Backup_<yyyyMMdd_HHmmss_SSS>_<short id>_<reason>.json", "/" in the reason as "-".
    static QString fileName(const BackupCalendar& calendar, Date date, const QString& shortID, const QString& reason);
    // The first 8 upper-case hexadecimal digits of a new random UUID.
    static QString newShortID();
    // The prefix and exactly the extension "json".
    static bool isBackupFileName(const QString& name);
    // The reason in the name; "Manual" when the name carries none.
    static QString reason(const QString& fileName);
    // The local time stamp in the name, when it has one.
    static std::optional<Date> nameTimestamp(const QString& fileName, const BackupCalendar& calendar);
    // The file system's birth time, when the file system records one.
    static std::optional<Date> fileSystemCreationDate(const QString& path);
    // The bytes of a regular file of at most maximumSize bytes; absent otherwise or on any error.
    static std::optional<QByteArray> read(const QString& path, QString* errorString = nullptr);
};

} // namespace orvo
