/*
 * Settles which folder holds the backups: an injected path is taken exactly as given, even when
 * empty, and otherwise the root, the identity's backup domain and the fixed folder name are
 * joined. Joining is all it does; no folder is created or checked.
 */
#include "portability/SettingsBackupLocation.h"

#include "platform/Paths.h"

namespace orvo {

DistributionIdentity SettingsBackupLocation::currentIdentity() { return DistributionIdentity::forChannel(DistributionChannel::direct); }

QString SettingsBackupLocation::directory(const DistributionIdentity& identity, const QString& applicationSupportRoot)
{
    return applicationSupportRoot + QLatin1Char('/') + QString::fromStdString(identity.backupDomain) + QLatin1Char('/')
        + QLatin1String(backupsDirectoryName);
}

QString SettingsBackupLocation::defaultApplicationSupportRoot() { return paths::dataHome(); }

QString SettingsBackupLocation::resolve(const std::optional<QString>& injected, const DistributionIdentity& identity,
                                        const QString& applicationSupportRoot)
{
    return injected ? *injected : directory(identity, applicationSupportRoot);
}

} // namespace orvo
