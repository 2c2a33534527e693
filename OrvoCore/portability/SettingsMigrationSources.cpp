/*
 * Collects the profiles that can be offered for import, as encoded bytes under a source id.
 * rawSources() takes the cloud entry from the cloudProfileData callback and builds the local entry
 * from the other edition's files: its newest readable settings backup, joined with the scenes in
 * its defaults file. syncFolderProfileData() reads a profile that already lies in the configured
 * sync folder. The other edition's files are only read, and an unusable source ends as absent
 * data, with a log entry in most cases, rather than as an exception from the parsing steps.
 */
#include "portability/SettingsMigrationSources.h"

#include "platform/Json.h"
#include "platform/Logging.h"
#include "platform/PrivateFile.h"
#include "platform/UserDefaults.h"
#include "portability/CloudSyncManager.h"
#include "portability/PortableSettingsStore.h"
#include "portability/SettingsBackupFile.h"
#include "portability/SettingsBackupLocation.h"
#include "settings/SceneConfig.h"
#include "settings/SceneConfigManager.h"
#include "settings/UserSettings.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace orvo {

namespace {

// The other edition's scenes as it stored them, normalised; its defaults when there are none.
std::vector<SceneConfig> otherEditionScenes(const QString& defaultsFile)
{
    // A file that cannot be read, or exceeds the size limit, leads to the default scenes without a
    // log entry; content that fails to parse or decode is logged first.
    const auto read = readPrivateFile(defaultsFile, SettingsMigrationSources::kMaxFileBytes);
    if (read.ok()) {
        try {
            const Json document = parseJson(read.bytes);
            const auto key = std::string(SceneConfigManager::scenesKey);
            if (document.is_object() && document.contains(key)) {
                // The stored value in its defaults form, read through an in-memory domain.
                UserDefaults copy;
                copy.setValue(QString::fromLatin1(SceneConfigManager::scenesKey), document.at(key));
                if (const auto data = copy.data(QString::fromLatin1(SceneConfigManager::scenesKey))) {
                    // The stored value is itself JSON in bytes, so it is parsed a second time
                    // here, after the document around it.
                    auto scenes = SceneConfig::normalizedPersistedScenes(decodeJson<std::vector<SceneConfig>>(parseJson(*data)));
                    // A list that is empty after normalising counts as no scenes, so the defaults
                    // are returned instead.
                    if (!scenes.empty())
                        return scenes;
                }
            }
        } catch (const std::exception& error) {
            qCInfo(log::settingsBackup, "the other edition's scenes in %s cannot be read (%s); the default scenes go with its settings",
                   qUtf8Printable(defaultsFile), error.what());
        }
    }
    return SceneConfig::defaultScenes();
}

} // namespace

std::optional<SettingsMigrationSources::Backup> SettingsMigrationSources::newestSettingsBackup(const QString& directory)
{
    QDir dir(directory);
    if (!dir.exists())
        return std::nullopt;
    struct Dated {
        QString path;
        Date date;
    };
    std::vector<Dated> files;
    // Listing by name gives the stable sort below a fixed order: of two backups with the same
    // date, the one whose name comes first is tried first.
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files, QDir::Name)) {
        if (info.isHidden() || !SettingsBackupFile::isBackupFileName(info.fileName()))
            continue;
        // The modification time decides the age, with the birth time as a substitute; a file with
        // neither is left out because it could not be ranked.
        QDateTime when = info.lastModified();
        if (!when.isValid())
            when = info.birthTime();
        if (!when.isValid())
            continue;
        files.push_back({info.absoluteFilePath(), Date::fromQDateTime(when)});
    }
    std::stable_sort(files.begin(), files.end(), [](const Dated& a, const Dated& b) { return a.date > b.date; });
    for (const auto& file : files) {
        // Only a failed read moves on to the next older file. The contents are not checked here,
        // so a readable file with damaged JSON is still returned as the newest.
        auto read = readPrivateFile(file.path, kMaxFileBytes);
        if (read.ok())
            return Backup{std::move(read.bytes), file.date, file.path};
        qCInfo(log::settingsBackup, "skipping the settings backup %s: %s", qUtf8Printable(file.path), qUtf8Printable(read.error));
    }
    return std::nullopt;
}

std::optional<QByteArray> SettingsMigrationSources::syncFolderProfileData()
{
    auto defaults = UserDefaults::standard();
    const QString folder = defaults->string(QString::fromLatin1(CloudSyncManager::kSyncFolderKey)).value_or(QString());
    // A relative path would depend on the process's working directory, so it counts as no folder,
    // like an unset or empty setting.
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return std::nullopt;
    // synchronize() has to come before the read, so that the store has had the chance to take in
    // the folder's present state.
    PortableSettingsStore store(CloudSyncManager::makeFolderStore(folder, *defaults));
    // Its answer is not needed: an unavailable folder simply holds nothing.
    store.synchronize();
    return store.readProfileData();
}

DistributionIdentity SettingsMigrationSources::otherEdition() const
{
    // The direct channel maps to zevare, and any other channel maps to direct.
    return DistributionIdentity::forChannel(identity.channel == DistributionChannel::direct ? DistributionChannel::zevare
                                                                                             : DistributionChannel::direct);
}

std::optional<QByteArray> SettingsMigrationSources::previousEditionLocalProfileData() const
{
    const auto other = otherEdition();
    // The other edition's identity selects both the backup folder here and the defaults file
    // below, so settings and scenes come from the same edition.
    const auto backup = newestSettingsBackup(SettingsBackupLocation::directory(other, dataHome));
    if (!backup)
        return std::nullopt;
    // A newer backup that is not settings is not replaced by an older one: it is refused, and said so.
    std::unique_ptr<UserSettings> settings;
    try {
        settings = UserSettings::fromJson(parseJson(backup->contents));
    } catch (const std::exception& error) {
        qCWarning(log::settingsBackup, "the other edition's newest settings backup %s is not valid settings and is not offered for import: %s",
                  qUtf8Printable(backup->path), error.what());
        return std::nullopt;
    }
    const QString defaultsFile = configHome + QStringLiteral("/Orvo/") + QString::fromStdString(other.appBundleIdentifier) + QStringLiteral(".json");
    try {
        // The backup's file date goes into the profile, not the current time; otherwise an old
        // backup would look freshly updated when candidates are ordered by date.
        return PortableSettingsProfile::capture(*settings, otherEditionScenes(defaultsFile), backup->date).encoded();
    } catch (const std::exception& error) {
        qCWarning(log::settingsBackup, "the other edition's settings cannot be encoded for import: %s", error.what());
        return std::nullopt;
    }
}

std::vector<SettingsMigrationRawSource> SettingsMigrationSources::rawSources() const
{
    std::vector<SettingsMigrationRawSource> sources;
    // The cloud entry is added even without data, and the coordinator skips it then. The local
    // entry is added only when a profile could be built, so the list has one or two entries.
    sources.push_back({QStringLiteral("icloud"), SettingsMigrationSourceKind::iCloud, cloudProfileData ? cloudProfileData() : std::nullopt});
    if (auto data = previousEditionLocalProfileData())
        sources.push_back({QStringLiteral("previous-edition-local"), SettingsMigrationSourceKind::previousEditionLocal, std::move(data)});
    return sources;
}

} // namespace orvo
