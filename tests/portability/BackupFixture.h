/*
 * Gives backup tests a settings backup manager over a folder in the isolated data home, with time
 * and zone under the test's control. Tests put files there directly, then compare what is on disk
 * with what the manager lists. Clock and folder are fixture members that the manager's constructor
 * takes or reads.
 */
#pragma once

#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "portability/SettingsBackupFile.h"
#include "portability/SettingsBackupManager.h"
#include "settings/UserSettings.h"
#include "support/ManualScheduler.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace orvo::test {

inline Date utcDate(int y, int m, int d, int hh = 12, int mm = 0, int ss = 0, int ms = 0)
{
    return Date::fromQDateTime(QDateTime(QDate(y, m, d), QTime(hh, mm, ss, ms), QTimeZone::utc()));
}

// A manager of a private folder with a fixed clock and UTC/ISO calendar, ordering files by the time
// stamps in their names, so every test sees the same order.
class BackupFixture : public ::testing::Test {
protected:
    BackupFixture()
        : directory(test::dataHome() + QStringLiteral("/com.brumix.Orvo/Backups")),
          manager(directory, [this] { return clock; }, BackupCalendar{QTimeZone::utc(), Qt::Monday, 4})
    {
        // No creation date is reported, so file system times of files written moments apart cannot
        // affect the order.
        manager.creationDateReader = [](const QString&) { return std::optional<Date>(); };
    }
    ~BackupFixture() override
    {
        // Both are static and outlive the fixture; a leftover value would reach the next test.
        SettingsBackupManager::setRestoring(false);
        SettingsBackupManager::setShared(nullptr);
    }

    QString path(const QString& name) const { return directory + QLatin1Char('/') + name; }

    // A backup file written directly (no retention pass), named after its date.
    QString place(Date date, const QByteArray& content, const QString& reason = QStringLiteral("Auto"), const QString& id = QStringLiteral("0000AAAA"))
    {
        const QString name = SettingsBackupFile::fileName(manager.calendar, date, id, reason);
        EXPECT_TRUE(writeFileAtomically(path(name), content));
        return name;
    }
    QString placeRaw(const QString& name, const QByteArray& content)
    {
        EXPECT_TRUE(writeFileAtomically(path(name), content));
        return name;
    }

    QStringList fileNames() const
    {
        // Hidden and system files are included so that a stray leftover shows up too.
        QStringList names = QDir(directory).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }
    QStringList listedNames() const
    {
        QStringList names;
        // Keeps the manager's own order, unlike the sorted fileNames().
        for (const auto& b : manager.getBackups())
            names << b.filename;
        return names;
    }

    static QByteArray settingsJson(const UserSettings& settings) { return dumpJsonSortedKeys(settings.toJson()); }

    test::ManualScheduler scheduler;
    // Read again at every call of the manager's clock, so a test moves time by assigning it. Clock
    // and directory must stay declared before the manager, which is built from them.
    Date clock = utcDate(2025, 6, 3, 14, 5, 9, 123);
    QString directory;
    SettingsBackupManager manager;
};

} // namespace orvo::test
