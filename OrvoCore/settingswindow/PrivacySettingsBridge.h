#pragma once

#include "platform/Observable.h"
#include "platform/Scheduler.h"
#include "presentation/FieldTable.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class UserSettings;

// The Privacy & Notifications tab: what Orvo depends on here (window control through X11, the
// helper, a notification server) and the four notification switches of the live settings.
//
// The states are read when the tab appears, when Orvo becomes active again, and after each action
// on a follow-up run: every second, eight times, on the scheduler; a new action starts the count
// again and leaving the tab ends it. Only a changed state is announced. The helper's row offers its
// installation only where one can start (pkexec and the helper's installer are there) and says
// why not otherwise; a failed or cancelled installation says why under the row until the next try.
//
// QML: values (accessibilityGranted, helperToolInstalled, helperInstallable, helperInstalling,
// helperNote, notificationsGranted and the four notify* switches), setValue(key, value) for the
// switches (saves; anything else, or a value that is not a Bool, is refused),
// requestAccessibility(), openNotifications(), installHelper(), appeared(), disappeared(),
// becameActive().
class PrivacySettingsBridge final : public FieldTable {
    Q_OBJECT

public:
    // What the tab asks of the system; each defaults to the real thing, and an empty one answers
    // "not granted" and does nothing.
    struct System {
        std::function<bool()> accessibilityTrusted;
        std::function<bool()> helperInstalled;
        // Whether a notification server answers; the answer may come later, on the main loop.
        std::function<void(std::function<void(bool)>)> askNotifications;
        // Installs the helper; the answer (none, or why it failed) may come later, on the main loop.
        std::function<void(std::function<void(std::optional<QString>)>)> installHelper;
        // Why no installation can start here; none when one can.
        std::function<std::optional<QString>()> whyHelperCannotInstall;
    };

    static constexpr double kFollowUpInterval = 1.0;
    static constexpr int kFollowUpAttempts = 8;
    static constexpr double kFollowUpTolerance = 0.2;

    explicit PrivacySettingsBridge(QObject* parent = nullptr);
    PrivacySettingsBridge(Published<std::shared_ptr<UserSettings>>& settings, System system, QObject* parent = nullptr);
    ~PrivacySettingsBridge() override;

    static System systemDefaults();

    Q_INVOKABLE void requestAccessibility();
    Q_INVOKABLE void openNotifications();
    Q_INVOKABLE void installHelper();
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();
    Q_INVOKABLE void becameActive();

    void refreshPermissionStates();
    int remainingFollowUpRefreshes() const { return remaining_; }
    bool isFollowUpRunning() const { return bool(timer_); }

private:
    void bind();
    void startFollowUpRefreshes();
    void stopFollowUpRefreshes();
    void handleFollowUpTick();

    Published<std::shared_ptr<UserSettings>>& settings_;
    System system_;
    Subscription settingsReplaced_;
    Subscription notificationsSub_;
    bool accessibility_ = false;
    bool helper_ = false;
    std::optional<QString> helperBlocked_;
    bool installing_ = false;
    QString installFailure_;
    bool notifications_ = false;
    int shown_ = 0; // views showing the tab
    ScheduledWork timer_;
    int remaining_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace orvo
