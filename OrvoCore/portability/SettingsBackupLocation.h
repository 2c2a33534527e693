#pragma once

#include "Shared/DistributionIdentity.h"

#include <QString>

#include <optional>

namespace orvo {

// Where settings backups live: <data home>/<edition's backup domain>/Backups.
struct SettingsBackupLocation {
    static constexpr const char* backupsDirectoryName = "Backups";

    // The direct edition's identity.
    static DistributionIdentity currentIdentity();
    static QString directory(const DistributionIdentity& identity, const QString& applicationSupportRoot);
    // $XDG_DATA_HOME, else ~/.local/share.
    static QString defaultApplicationSupportRoot();
    // The injected folder when one is given, else the identity's folder under the root.
    static QString resolve(const std::optional<QString>& injected, const DistributionIdentity& identity, const QString& applicationSupportRoot);
};

} // namespace orvo
