#pragma once

#include "Shared/DistributionIdentity.h"
#include "platform/Date.h"
#include "portability/SettingsMigrationCoordinator.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace orvo {

// Where an import offer looks for this user's settings: the cloud store, and the other edition's
// newest settings backup ($XDG_DATA_HOME/<its backup domain>/Backups) with its scenes (its defaults
// domain, $XDG_CONFIG_HOME/Orvo/<its application identifier>.json). Everything is only read.
struct SettingsMigrationSources {
    DistributionIdentity identity;
    QString dataHome;
    QString configHome;
    // The profile in the cloud key-value store; none while no store folder is chosen.
    std::function<std::optional<QByteArray>()> cloudProfileData;
    // The raw profile bytes of the sync folder chosen in the standard defaults, read through a
    // store of its own; none without a folder or a profile in it.
    static std::optional<QByteArray> syncFolderProfileData();

    static constexpr qint64 kMaxFileBytes = 32 * 1024 * 1024;

    struct Backup {
        QByteArray contents;
        Date date;
        QString path;
    };
    // The newest readable backup file ("UserSettings_Backup_*.json", hidden files skipped) by its
    // modification date, else its creation date; none when the folder cannot be listed or holds none.
    static std::optional<Backup> newestSettingsBackup(const QString& directory);

    DistributionIdentity otherEdition() const;
    // The other edition's newest backup and scenes as an encoded portable profile dated with the
    // backup; none without a backup, or when the newest one is not valid settings (logged).
    std::optional<QByteArray> previousEditionLocalProfileData() const;
    // "icloud" (always, possibly without data), then "previous-edition-local" when there is one.
    std::vector<SettingsMigrationRawSource> rawSources() const;
};

} // namespace orvo
