#pragma once

// A returning user's settings file as Orvo writes it, and that file damaged in each of the ways a
// settings file is found damaged, missing, or kept from Orvo by what stands in its place. Each row
// says what of the user's last state must come through: everything but the damaged part. The day's
// backup is older (another timeout, without the last whitelist entry), so a row that falls back to
// it for what it need not is told apart.

#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "portability/BackupCalendar.h"
#include "portability/SettingsBackupFile.h"
#include "portability/SettingsBackupLocation.h"
#include "settings/UserSettings.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QString>

#include <algorithm>
#include <functional>

#include <vector>

#include <sys/stat.h>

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
    // The same bytes each time they are made.
    settings.portableProfileDeviceID = QStringLiteral("11111111-2222-4333-8444-555555555555");
    return settings.encoded();
}

inline QByteArray lastSettings() { return settingsDocument(kLastTimeout, true, 12); }

// The file as Orvo leaves it, its members in the order Orvo first writes them.
inline Json soundFile()
{
    Json file = Json::object();
    file["userSettings"] = Json::object({{"$data", lastSettings().toBase64().toStdString()}});
    file["OrvoSyncFolder"] = syncFolder().toStdString();
    file["OrvoSyncDeviceID"] = kDeviceID.toStdString();
    file["hasCompletedOnboarding_v2"] = true;
    file["activityHistory.events"] = Json::object({{"$data", QByteArray("[]").toBase64().toStdString()}});
    return file;
}

// The day's automatic backup, made before the last changes, alone where Orvo keeps its backups.
inline void placeOlderBackup()
{
    const QString folder = SettingsBackupLocation::resolve(std::nullopt, SettingsBackupLocation::currentIdentity(), dataHome());
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const BackupCalendar calendar = BackupCalendar::current();
    const QString name = SettingsBackupFile::fileName(calendar, Date::fromSecondsSinceReferenceDate(757382400.0), QStringLiteral("0000AAAA"),
                                                      QStringLiteral("Auto"));
    const QByteArray backup = dumpJsonSortedKeys(parseJson(settingsDocument(kBackupTimeout, false, 9)));
    writeFileAtomically(folder + QLatin1Char('/') + name, backup);
}

// What stands in the settings file's place.
enum class InPlace {
    bytes,      // the damaged bytes of the row
    nothing,    // no file at all
    folder,     // a folder, with a file of its own in it
    unreadable, // the sound file, which Orvo may not open (mode 0; root is refused it without the
                // capabilities that override file modes)
};

struct DamagedFile {
    const char* name;
    // The file's bytes, made for the current test's folders (the sync folder lies in its data home).
    std::function<QByteArray()> make;
    // What the user finds afterwards.
    double timeout = kLastTimeout;
    bool lastAppKept = true;
    bool syncFolderKept = true;
    bool deviceIDKept = true;
    // The file's keys left out, for the notice.
    std::vector<QString> leftOut;
    bool settingsFromBackup = false;
    InPlace inPlace = InPlace::bytes;
};

inline QByteArray soundBytes() { return dumpJson(soundFile()); }

// The sound file with `what` replaced by `with`.
inline QByteArray replaced(const QByteArray& what, const QByteArray& with) { return soundBytes().replace(what, with); }

// Data stored as Orvo stores it, spliced as text: large values are not run through the encoder.
inline QByteArray dataText(const QByteArray& bytes) { return "{\"$data\":\"" + bytes.toBase64() + "\"}"; }

// An older copy of the record and of the sync folder, as another program may keep them.
inline constexpr double kStaleTimeout = 2222;
inline QByteArray staleRecord() { return dataText(settingsDocument(kStaleTimeout, false, 11)); }
inline QByteArray staleFolder() { return (dataHome() + QStringLiteral("/OldSync")).toUtf8(); }

inline const std::vector<DamagedFile>& files()
{
    static const std::vector<DamagedFile> rows{
        {"ByteInAnotherProgramsKey", [] { return replaced("{\"userSettings\"", "{\"OrvoPlantedKey\":\"x\xFFy\",\"userSettings\""); }},
        {"ByteInTheSyncFolder", [] { return replaced(syncFolder().toUtf8(), syncFolder().toUtf8() + "\xFF"); }, kLastTimeout, true, false, true,
         {kSyncFolderKey}},
        {"ByteInTheDeviceID", [] { return replaced(kDeviceID.toUtf8(), kDeviceID.toUtf8().chopped(1) + "\xFF"); }, kLastTimeout, true, true,
         false, {kSyncDeviceKey}},
        {"ByteInTheOnboardingFlag",
         [] { return replaced("\"hasCompletedOnboarding_v2\":true", "\"hasCompletedOnboarding_v2\":tr\xFFue"); }, kLastTimeout, true, true,
         true, {kOnboardedKey}},
        {"Truncated",
         [] {
             // Cut half-way through the last value.
             const QByteArray bytes = soundBytes();
             const QByteArray history = dataText("[]");
             return bytes.left(bytes.indexOf(history) + history.size() / 2);
         },
         kLastTimeout, true, true, true, {kHistoryKey}},
        {"FiftyMegabytesWithAnotherProgramsKey",
         [] {
             QByteArray with = "{\"OrvoPlantedBlob\":\"";
             with.append(QByteArray(50 * 1000 * 1000, 'b')).append("\",\"userSettings\"");
             return replaced("{\"userSettings\"", with);
         },
         kLastTimeout, true, true, true, {QStringLiteral("OrvoPlantedBlob")}},
        {"FortyMegabyteRecord",
         [] {
             QByteArray record = lastSettings();
             record.insert(record.lastIndexOf('}'), ",\"padding\":\"" + QByteArray(40 * 1000 * 1000, 'p') + "\"");
             return replaced(dataText(lastSettings()), dataText(record));
         },
         kBackupTimeout, false, true, true, {QStringLiteral("userSettings")}, true},
        {"AnArray", [] { return '[' + soundBytes() + ']'; }, kBackupTimeout, false, false, false, {}, true},
        {"RecordWrittenTwice",
         [] { return replaced("{\"userSettings\"", "{\"userSettings\":" + dataText(settingsDocument(kBackupTimeout, false, 9)) + ",\"userSettings\""); }},
        // Damage before the record that would swallow it, were it not found by its name.
        {"MillionUnclosedBracketsBeforeTheRecord",
         [] { return replaced("{\"userSettings\"", "{\"OrvoPlantedKey\":" + QByteArray(1000 * 1000, '[') + ",\"userSettings\""); }, kLastTimeout, true,
         true, true, {QStringLiteral("OrvoPlantedKey")}},
        {"UnendedStringBeforeTheRecord", [] { return replaced("{\"userSettings\"", "{\"OrvoPlantedKey\":\"abc,\"userSettings\""); }, kLastTimeout,
         true, true, true, {QStringLiteral("OrvoPlantedKey")}},
        {"NulBeforeTheRecord", [] { return replaced("{\"userSettings\"", QByteArray("{\0\"userSettings\"", 16)); }, kLastTimeout, true, true, true,
         {QString()}},
        // Older copies of Orvo's keys inside another program's damaged member are that program's.
        {"StaleCopiesInADamagedObjectAfterTheRecord",
         [] {
             return soundBytes().chopped(1) + ",\"OrvoPlantedKey\":{\"old\":[1,\"userSettings\":" + staleRecord() + ",\"OrvoSyncFolder\":\""
                    + staleFolder() + "\"}}";
         },
         kLastTimeout, true, true, true, {QStringLiteral("OrvoPlantedKey")}},
        {"StaleCopiesInAnArrayElementAfterTheRecord",
         [] {
             return soundBytes().chopped(1) + ",\"OrvoPlantedKey\":[[{\"userSettings\":" + staleRecord() + ",\"OrvoSyncFolder\":\""
                    + staleFolder() + "\"}]}";
         },
         kLastTimeout, true, true, true, {QStringLiteral("OrvoPlantedKey")}},
        // The record cut by a string that never ends: the keys after it are found by name, the older
        // copy inside another program's object is not.
        {"RecordCutByAnUnendedStringBeforeAStaleCopy",
         [] {
             const QByteArray record = lastSettings().toBase64();
             return replaced(dataText(lastSettings()), "{\"$data\":\"" + record.left(record.size() / 2) + ",\"OrvoPlantedKey\":{\"userSettings\":"
                                                           + staleRecord() + "}");
         },
         kBackupTimeout, false, true, true, {QStringLiteral("userSettings")}, true},
        // What the file held is gone or out of reach: the backup stands in for the settings.
        {"Missing", {}, kBackupTimeout, false, false, false, {}, true, InPlace::nothing},
        {"AFolderInItsPlace", {}, kBackupTimeout, false, false, false, {}, true, InPlace::folder},
        {"CannotBeOpened", {}, kBackupTimeout, false, false, false, {}, true, InPlace::unreadable},
    };
    return rows;
}

inline const DamagedFile& row(const char* name)
{
    const auto& rows = files();
    return *std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return std::string(r.name) == name; });
}

// Puts the row's damage in the file's place; returns the bytes that must stay there as they are
// (the file's, or those of the file in the folder).
inline QByteArray placeDamage(const DamagedFile& row, const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    switch (row.inPlace) {
    case InPlace::bytes: {
        const QByteArray bytes = row.make();
        writeFileAtomically(path, bytes);
        return bytes;
    }
    case InPlace::nothing:
        return {};
    case InPlace::folder:
        QDir().mkpath(path);
        writeFileAtomically(path + QStringLiteral("/inside"), "keep me");
        return "keep me";
    case InPlace::unreadable:
        writeFileAtomically(path, soundBytes());
        ::chmod(QFile::encodeName(path).constData(), 0);
        return soundBytes();
    }
    return {};
}

// What stood in the file's place is there as it was.
inline bool leftAlone(const DamagedFile& row, const QString& path, const QByteArray& bytes)
{
    switch (row.inPlace) {
    case InPlace::bytes:
    case InPlace::nothing:
        return true;
    case InPlace::folder:
        return QFileInfo(path).isDir() && QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) == QStringList{"inside"}
               && readRaw(path + QStringLiteral("/inside")) == bytes;
    case InPlace::unreadable:
        return modeOf(path) == 0 && readRaw(path) == bytes;
    }
    return false;
}

// Where the settings are kept afterwards: beside what Orvo could not read, or in the file.
inline QString keptIn(const DamagedFile& row, const QString& path)
{
    return row.inPlace == InPlace::folder || row.inPlace == InPlace::unreadable ? path + QStringLiteral(".saved") : path;
}

// The title of the one notice the row is told with.
inline QString noticeTitle(const DamagedFile& row)
{
    switch (row.inPlace) {
    case InPlace::bytes:
        return QStringLiteral("Orvo Repaired Its Settings File");
    case InPlace::nothing:
        return QStringLiteral("Orvo Restored Your Settings");
    case InPlace::folder:
    case InPlace::unreadable:
        break;
    }
    return QStringLiteral("Orvo Cannot Use Its Settings File");
}

} // namespace orvo::test::damaged
