#pragma once

#include "Shared/DistributionIdentity.h"
#include "appcore/StartupReadinessCoordinator.h"
#include "portability/SettingsMigrationCoordinator.h"

#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// Where services built beside the start-up sequence plug into it. Each is optional: an empty hook
// is skipped.
struct AppDelegateHooks {
    // Hands the command line (an "orvo:" URL) to an Orvo that already runs, before the lock is
    // tried; when one answered (took it or refused it), this process then ends with the status
    // returned.
    std::function<std::optional<int>(const QStringList& arguments)> forwardToRunningInstance;
    // Creates the updater for the edition, once this process holds the single-instance lock.
    std::function<void(const DistributionIdentity&)> createUpdater;
    // Direct edition: makes sure the updater exists once the services run.
    std::function<void()> ensureUpdater;
    // Answers "RequestCheckForUpdates" on the direct edition.
    std::function<void()> checkForUpdates;
    // Mirrors the Focus filter into the shared suite before the scene manager reads it; false when
    // the desktop was asked and nothing that keeps a do-not-disturb state answered.
    std::function<QCoro::Task<bool>()> syncFocusFilter;
    // Calls back whenever the desktop's do-not-disturb state, or whether it is followed, may have
    // changed, for as long as the answer is kept.
    std::function<std::shared_ptr<void>(std::function<void()> changed)> watchFocusSources;
    // Starts answering "orvo:" URLs.
    std::function<void()> installURLHandler;
    // Checks (and upgrades) the privileged helper, 2 s after the services start.
    std::function<QCoro::Task<void>()> checkHelperTool;
    // Registers the window-switcher hot key, 0.5 s after the services start.
    std::function<void()> setupWindowSwitcherHotKey;
    // Tells the user the menu bar is ready, 1.2 s after the services start on a first run.
    std::function<void()> notifyMenuBarReady;
    // Where this user's settings may wait to be imported (the cloud store, the other edition's
    // backups); none: nothing is ever offered.
    std::function<std::vector<SettingsMigrationRawSource>(const DistributionIdentity&)> settingsMigrationSources;
    // Keeps a copy of the current settings (their JSON) before an import replaces them; false: the
    // import does not happen. None: no copy is kept.
    std::function<bool(const QByteArray& settingsJson)> backupSettingsBeforeImport;
    // Called once the authorized services run.
    std::function<void()> servicesStarted;
};

} // namespace orvo
