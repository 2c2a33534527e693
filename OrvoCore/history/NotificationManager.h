#pragma once

#include "history/QuitFailureNotificationGate.h"
#include "history/QuitFailureNotificationLimiter.h"
#include "platform/RawEnum.h"
#include "platform/UserDefaults.h"
#include "platform/UserNotificationCenter.h"
#include "vocabulary/AppInfo.h"
#include "settings/AppConfig.h"
#include "settings/UserSettings.h"

#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// Posts the system's own user notifications: the menu-bar-ready hint and quit failures, and
// registers the categories that smart suggestions are posted under. Used on the main thread.
class NotificationManager {
public:
    // Who asked for the quit that failed.
    enum class QuitSource { manual, auto_ };
    // How insistently a quit-failure notification is presented.
    enum class NotificationPriority { timeSensitive, active, passive };

    using RunningAppsProvider = std::function<std::vector<AppInfo>()>;
    // The live settings object, read at each call so a replaced one counts at once.
    using SettingsProvider = std::function<std::shared_ptr<UserSettings>()>;

    static const QString quitFailureCategoryIdentifier;
    static const QString quitFailureForceQuitCategoryIdentifier;
    static const QString quitFailureOpenHistoryActionIdentifier;
    static const QString quitFailureForceQuitActionIdentifier;
    static const QString smartSuggestionCategoryIdentifier;
    static const QString smartSuggestionEnableActionIdentifier;
    static const QString unsavedChangesNotificationIdentifier;
    static const QString settingsRepairedNotificationIdentifier;
    static const QString syncFileUnreadableNotificationIdentifier;
    static const QString syncClockNotificationIdentifier;

    // The process's manager, over the desktop's notification center unless setCenter chose another.
    static NotificationManager& shared();

    // A null center means UserNotificationCenter::current() at each use. Without providers no
    // application runs and the settings' defaults apply; the application state installs both.
    explicit NotificationManager(UserNotificationCenter* center = nullptr, RunningAppsProvider runningAppsProvider = {});
    NotificationManager(const NotificationManager&) = delete;
    NotificationManager& operator=(const NotificationManager&) = delete;

    // Posts to this center from now on (null: the current one) and registers the categories there.
    void setCenter(UserNotificationCenter* center);
    UserNotificationCenter& center() const;

    RunningAppsProvider runningAppsProvider;
    SettingsProvider settingsProvider;

    void requestAuthorization();
    void notifyMenuBarReady();
    void notifyQuitFailed(const QString& appName, QuitSource source, NotificationPriority priority,
                          const std::optional<QString>& bundleId = std::nullopt, std::optional<std::int32_t> pid = std::nullopt,
                          const std::optional<QUuid>& quitAttemptID = std::nullopt);
    void clearQuitFailureNotifications(const std::optional<QString>& bundleId, std::optional<std::int32_t> pid,
                                       const std::optional<QUuid>& quitAttemptID = std::nullopt);
    // Changes cannot be written (a full disk, say) and are kept meanwhile. Shown whatever the
    // notification settings say: without it the user learns of the loss only after quitting.
    void notifyChangesNotSaved();
    // They are written after all.
    void withdrawChangesNotSavedNotice();
    // The settings file was damaged and kept aside when Orvo started: what was kept of it, what was
    // left out, where the settings come from when not from it, and where the original is. Keys go
    // through `displayName` (empty: a part without a readable key). Shown whatever the notification
    // settings say, as the user could not know otherwise.
    void notifySettingsFileRepaired(const UserSettings::LoadRepair& repair, const std::function<QString(const QString& key)>& displayName);
    // The settings file came back after something kept Orvo from it, and what was saved beside it
    // meanwhile was merged into it: which values were changed meanwhile, and where those saved
    // beside it are kept. Shown whatever the notification settings say, as the repair notice was.
    void notifySettingsFileMerged(const UserDefaults::Rejoined& merged, const std::function<QString(const QString& key)>& displayName);
    // Another device's file in the sync folder is not read (another version's, damaged, dated far
    // ahead): its edits do not arrive until it is readable. Shown whatever the notification
    // settings say: sync looks well otherwise.
    void notifySyncFileUnreadable(const QString& fileName);
    // The other devices' files are dated hours after this device's clock: its clock looks wrong.
    // Their changes still arrive, and changes made here are still ordered after them.
    void notifySyncClockLooksWrong(double hours);

    static std::vector<UserNotificationAction> makeQuitFailureActions(const std::optional<QString>& bundleId,
                                                                      const std::optional<AppConfig>& config,
                                                                      const std::vector<AppInfo>& runningApps);

    // The six categories, in registration order.
    static std::vector<UserNotificationCategory> notificationCategories();

private:
    void registerNotificationCategories();
    std::vector<AppInfo> runningApps() const;
    std::shared_ptr<UserSettings> currentSettings() const;
    UserSettings::NotificationSettings notificationSettings() const;
    static QString quitFailureNotificationIdentifier(const std::optional<QString>& bundleId, std::optional<std::int32_t> pid);
    static bool isQuitFailureNotification(const QString& identifier, const QVariantMap& userInfo,
                                          const std::optional<QString>& bundleId, std::optional<std::int32_t> pid);

    UserNotificationCenter* center_ = nullptr;
    QuitFailureNotificationLimiter quitFailureLimiter_{30.0};
    QuitFailureNotificationGate quitFailureNotificationGate_;
};

template <>
struct RawEnumTraits<NotificationManager::QuitSource> {
    using E = NotificationManager::QuitSource;
    static constexpr std::array<std::pair<E, std::string_view>, 2> cases{{{E::manual, "manual"}, {E::auto_, "auto"}}};
};
template <>
struct RawEnumTraits<NotificationManager::NotificationPriority> {
    using E = NotificationManager::NotificationPriority;
    static constexpr std::array<std::pair<E, std::string_view>, 3> cases{{
        {E::timeSensitive, "timeSensitive"}, {E::active, "active"}, {E::passive, "passive"}}};
};

} // namespace orvo
