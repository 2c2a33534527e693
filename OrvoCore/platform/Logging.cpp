/*
 * Defines the logging categories that the rest of the program logs through, each with a plain
 * function that hands it out. Q_LOGGING_CATEGORY makes a function holding a static category, built
 * at its first call, and the accessor returns a reference to that same object. Logging is
 * therefore possible from other static initialisers, and a caller may keep the reference. The
 * namespace is closed and reopened several times, but it is one namespace, so names must be unique
 * across the blocks.
 */
#include "platform/Logging.h"

namespace orvo::log {
// QtInfoMsg is the lowest level enabled by default: qCDebug prints nothing until a filter rule
// enables it, while qCInfo and above go out. A disabled line never reaches the message handler, so
// it takes no place among the held lines.
Q_LOGGING_CATEGORY(userSettingsCategory, "com.brumix.Orvo.UserSettings", QtInfoMsg)
Q_LOGGING_CATEGORY(settingsBackupCategory, "com.brumix.Orvo.SettingsBackup", QtInfoMsg)
Q_LOGGING_CATEGORY(cloudSyncCategory, "com.brumix.Orvo.CloudSync", QtInfoMsg)
Q_LOGGING_CATEGORY(cloudSettingsMigratorCategory, "com.brumix.Orvo.CloudSettingsMigrator", QtInfoMsg)
Q_LOGGING_CATEGORY(sceneSyncCategory, "com.brumix.Orvo.SceneSync", QtInfoMsg)
Q_LOGGING_CATEGORY(appStateCategory, "com.brumix.Orvo.AppState", QtInfoMsg)
Q_LOGGING_CATEGORY(ruleUpdateCategory, "com.brumix.Orvo.RuleUpdate", QtInfoMsg)
Q_LOGGING_CATEGORY(processMonitorCategory, "com.brumix.Orvo.ProcessMonitor", QtInfoMsg)
Q_LOGGING_CATEGORY(notificationsCategory, "com.brumix.Orvo.Notifications", QtInfoMsg)

const QLoggingCategory& userSettings() { return userSettingsCategory(); }
// The accessor can be passed to qCInfo and its like by name, without parentheses, since those
// macros call it themselves.
const QLoggingCategory& settingsBackup() { return settingsBackupCategory(); }
const QLoggingCategory& cloudSync() { return cloudSyncCategory(); }
// Filter rules match the quoted name, not the function's: "*Settings*" covers this category, the
// user settings and the settings backup.
const QLoggingCategory& cloudSettingsMigrator() { return cloudSettingsMigratorCategory(); }
const QLoggingCategory& sceneSync() { return sceneSyncCategory(); }
const QLoggingCategory& appState() { return appStateCategory(); }
const QLoggingCategory& ruleUpdate() { return ruleUpdateCategory(); }
const QLoggingCategory& processMonitor() { return processMonitorCategory(); }
const QLoggingCategory& notifications() { return notificationsCategory(); }
// The macro must come before the accessor that calls its function. The Category ending keeps the
// two apart: both take no arguments, so one name for both would be a redefinition.
Q_LOGGING_CATEGORY(smartGuardCategory, "com.brumix.Orvo.SmartGuard", QtInfoMsg)
Q_LOGGING_CATEGORY(idleTimeCategory, "com.brumix.Orvo.IdleTime", QtInfoMsg)
Q_LOGGING_CATEGORY(sessionMonitorCategory, "com.brumix.Orvo.SessionMonitor", QtInfoMsg)
Q_LOGGING_CATEGORY(powerSourceCategory, "com.brumix.Orvo.PowerSource", QtInfoMsg)
const QLoggingCategory& smartGuard() { return smartGuardCategory(); }
const QLoggingCategory& idleTime() { return idleTimeCategory(); }
const QLoggingCategory& sessionMonitor() { return sessionMonitorCategory(); }
const QLoggingCategory& powerSource() { return powerSourceCategory(); }
Q_LOGGING_CATEGORY(workspaceCategory, "com.brumix.Orvo.Workspace", QtInfoMsg)
Q_LOGGING_CATEGORY(desktopEntryCategory, "com.brumix.Orvo.DesktopEntry", QtInfoMsg)
Q_LOGGING_CATEGORY(appIconLoaderCategory, "com.brumix.Orvo.AppIconLoader", QtInfoMsg)
const QLoggingCategory& workspace() { return workspaceCategory(); }
const QLoggingCategory& desktopEntry() { return desktopEntryCategory(); }
const QLoggingCategory& appIconLoader() { return appIconLoaderCategory(); }
// The quoted name is also what %{category} prints in each line, so changing it breaks saved filter
// rules and log searches, though the code still compiles.
Q_LOGGING_CATEGORY(tipsManagerCategory, "com.brumix.Orvo.TipsManager", QtInfoMsg)
Q_LOGGING_CATEGORY(soundCategory, "com.brumix.Orvo.Sound", QtInfoMsg)
const QLoggingCategory& tipsManager() { return tipsManagerCategory(); }
const QLoggingCategory& sound() { return soundCategory(); }
Q_LOGGING_CATEGORY(autoQuitCategory, "com.brumix.Orvo.AutoQuit", QtInfoMsg)
const QLoggingCategory& autoQuit() { return autoQuitCategory(); }
Q_LOGGING_CATEGORY(mediaRemoteCategory, "com.brumix.Orvo.MediaRemote", QtInfoMsg)
Q_LOGGING_CATEGORY(videoAssertionCategory, "com.brumix.Orvo.VideoAssertion", QtInfoMsg)
Q_LOGGING_CATEGORY(cameraMonitorCategory, "com.brumix.Orvo.CameraMonitor", QtInfoMsg)
const QLoggingCategory& mediaRemote() { return mediaRemoteCategory(); }
const QLoggingCategory& videoAssertion() { return videoAssertionCategory(); }
const QLoggingCategory& cameraMonitor() { return cameraMonitorCategory(); }
Q_LOGGING_CATEGORY(audioServerCategory, "com.brumix.Orvo.AudioServer", QtInfoMsg)
Q_LOGGING_CATEGORY(micMonitorCategory, "com.brumix.Orvo.MicMonitor", QtInfoMsg)
const QLoggingCategory& audioServer() { return audioServerCategory(); }
const QLoggingCategory& micMonitor() { return micMonitorCategory(); }
} // namespace orvo::log

namespace orvo::log {
// Case counts in filter rules: "*.DiskIOFallback" matches, "*.diskIOFallback" does not.
Q_LOGGING_CATEGORY(diskIOFallbackCategory, "com.brumix.Orvo.DiskIOFallback", QtInfoMsg)
Q_LOGGING_CATEGORY(networkIOCategory, "com.brumix.Orvo.NetworkIO", QtInfoMsg)
const QLoggingCategory& diskIOFallback() { return diskIOFallbackCategory(); }
const QLoggingCategory& networkIO() { return networkIOCategory(); }

Q_LOGGING_CATEGORY(mediaSignalCategory, "com.brumix.Orvo.MediaSignal", QtInfoMsg)
Q_LOGGING_CATEGORY(audioOutputAttributionCategory, "com.brumix.Orvo.AudioOutputAttribution", QtInfoMsg)
const QLoggingCategory& mediaSignal() { return mediaSignalCategory(); }
const QLoggingCategory& audioOutputAttribution() { return audioOutputAttributionCategory(); }
} // namespace orvo::log

namespace orvo::log {
// A rule "*.Smart*=false" would silence this category and the SmartGuard one above together.
Q_LOGGING_CATEGORY(smartSuggestionsCategory, "com.brumix.Orvo.SmartSuggestions", QtInfoMsg)
Q_LOGGING_CATEGORY(instantTaskCategory, "com.brumix.Orvo.InstantTask", QtInfoMsg)
const QLoggingCategory& smartSuggestions() { return smartSuggestionsCategory(); }
const QLoggingCategory& instantTask() { return instantTaskCategory(); }
} // namespace orvo::log

namespace orvo::log {
Q_LOGGING_CATEGORY(uiCategory, "com.brumix.Orvo.UI", QtInfoMsg)
const QLoggingCategory& ui() { return uiCategory(); }
// A rule "*.URLCommands.debug=true" enables debug lines for this category alone and leaves the
// other levels as they are.
Q_LOGGING_CATEGORY(urlCommandsCategory, "com.brumix.Orvo.URLCommands", QtInfoMsg)
Q_LOGGING_CATEGORY(updaterCategory, "com.brumix.Orvo.Updater", QtInfoMsg)
const QLoggingCategory& urlCommands() { return urlCommandsCategory(); }
const QLoggingCategory& updater() { return updaterCategory(); }
} // namespace orvo::log
