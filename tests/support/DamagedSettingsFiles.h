#pragma once

// A returning user's settings file as Orvo writes it, and that file damaged in each of the ways a
// settings file is found damaged. Each row says what of the user's last state must come through:
// everything but the damaged part. The day's backup is older (another timeout, without the last
// whitelist entry), so a row that falls back to it for what it need not is told apart.

#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "portability/BackupCalendar.h"
#include "portability/SettingsBackupFile.h"
#include "portability/SettingsBackupLocation.h"
#include "settings/UserSettings.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QString>

#include <vector>

namespace orvo::test::damaged {

inline const QString kLastAddedApp = QStringLiteral("org.example.AddedLast");
inline constexpr double kLastTimeout = 999;
inline constexpr double kBackupTimeout = 1234;
inline const QString kDeviceID = QStringLiteral("0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0");
inline const QString kSyncFolderKey = QStringLiteral("OrvoSyncFolder");
inline const QString kSyncDeviceKey = QStringLiteral("OrvoSyncDeviceID");
inline const QString kOnboardedKey = QStringLiteral("hasCompletedOnboarding_v2");
inline const QString kHistoryKey = QStringLiteral("activityHistory.events");

inline QString syncFolder() { return dataHome() + QStringLiteral("/Sync"); }

inline QByteArray settingsDocument(double timeout, bool withLastApp, std::uint64_t revision)
{
    UserSettings settings;
    settings.quitTimeout = timeout;
    auto whitelist = settings.whitelist.get();
    if (withLastApp)
        whitelist.push_back(kLastAddedApp);
    settings.whitelist = whitelist;
    settings.enableExternalControl = true;
    settings.hasCompletedOnboarding = true;
    settings.portableProfileRevision = revision;
    return settings.encoded();
}

inline QByteArray lastSettings() { return settingsDocument(kLastTimeout, true, 12); }

inline Json dataValue(const QByteArray& bytes) { return Json::object({{"$data", bytes.toBase64().toStdString()}}); }

// The file as Orvo leaves it, its members in the order Orvo first writes them.
inline Json soundFile()
{
    Json file = Json::object();
    file["userSettings"] = dataValue(lastSettings());
    file["OrvoSyncFolder"] = syncFolder().toStdString();
    file["OrvoSyncDeviceID"] = kDeviceID.toStdString();
    file["hasCompletedOnboarding_v2"] = true;
    file["activityHistory.events"] = dataValue("[]");
    return file;
}

// The day's automatic backup, written where Orvo keeps its backups; made before the last changes.
inline void placeOlderBackup()
{
    const QString folder = SettingsBackupLocation::resolve(std::nullopt, SettingsBackupLocation::currentIdentity(), dataHome());
    QDir().mkpath(folder);
    const BackupCalendar calendar = BackupCalendar::current();
    const QString name = SettingsBackupFile::fileName(calendar, Date::fromSecondsSinceReferenceDate(757382400.0), QStringLiteral("0000AAAA"),
                                                      QStringLiteral("Auto"));
    const QByteArray backup = dumpJsonSortedKeys(parseJson(settingsDocument(kBackupTimeout, false, 9)));
    writeFileAtomically(folder + QLatin1Char('/') + name, backup);
}

struct DamagedFile {
    const char* name;
    QByteArray bytes;
    // What the user finds afterwards.
    double timeout = kLastTimeout;
    bool lastAppKept = true;
    bool syncFolderKept = true;
    bool deviceIDKept = true;
    // The file's keys left out, for the notice.
    std::vector<QString> leftOut;
    bool settingsFromBackup = false;
};

inline QByteArray replaced(QByteArray bytes, const QByteArray& what, const QByteArray& with)
{
    return bytes.replace(what, with);
}

// Every row, built for the current test's folders (the sync folder lies in its data home).
inline std::vector<DamagedFile> files()
{
    const Json sound = soundFile();
    const QByteArray bytes = dumpJson(sound);
    const QByteArray folder = syncFolder().toUtf8();
    const QByteArray history = dumpJson(sound["activityHistory.events"]);

    QByteArray largeRecord = lastSettings();
    largeRecord.insert(largeRecord.lastIndexOf('}'), ",\"padding\":\"" + QByteArray(40 * 1000 * 1000, 'p') + "\"");
    Json withLargeRecord = sound;
    withLargeRecord["userSettings"] = dataValue(largeRecord);

    const QByteArray older = dumpJson(dataValue(settingsDocument(kBackupTimeout, false, 9)));

    return {
        {"ByteInAnotherProgramsKey", replaced(bytes, "{\"userSettings\"", "{\"OrvoPlantedKey\":\"x\xFFy\",\"userSettings\"")},
        {"ByteInTheSyncFolder", replaced(bytes, folder, folder + "\xFF"), kLastTimeout, true, false, true, {kSyncFolderKey}},
        {"ByteInTheDeviceID", replaced(bytes, kDeviceID.toUtf8(), kDeviceID.toUtf8().chopped(1) + "\xFF"), kLastTimeout, true, true, false,
         {kSyncDeviceKey}},
        {"ByteInTheOnboardingFlag", replaced(bytes, "\"hasCompletedOnboarding_v2\":true", "\"hasCompletedOnboarding_v2\":tr\xFFue"), kLastTimeout,
         true, true, true, {kOnboardedKey}},
        {"Truncated", bytes.left(bytes.indexOf(history) + history.size() / 2), kLastTimeout, true, true, true, {kHistoryKey}},
        {"FiftyMegabytesWithAnotherProgramsKey",
         replaced(bytes, "{\"userSettings\"", "{\"OrvoPlantedBlob\":\"" + QByteArray(50 * 1000 * 1000, 'b') + "\",\"userSettings\""),
         kLastTimeout, true, true, true, {QStringLiteral("OrvoPlantedBlob")}},
        {"FortyMegabyteRecord", dumpJson(withLargeRecord), kBackupTimeout, false, true, true, {QStringLiteral("userSettings")}, true},
        {"AnArray", '[' + bytes + ']', kBackupTimeout, false, false, false, {}, true},
        {"RecordWrittenTwice", replaced(bytes, "{\"userSettings\"", "{\"userSettings\":" + older + ",\"userSettings\"")},
    };
}

} // namespace orvo::test::damaged
