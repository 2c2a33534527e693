#pragma once

#include "AppDelegateHooks.h"
#include "AppStartupServiceAuthorizer.h"
#include "appcore/AppPlatformLayers.h"
#include "appcore/EditionConflictPreflight.h"
#include "appcore/ShellWindowPresenting.h"
#include "appcore/StartupReadinessCoordinator.h"
#include "appcore/TrayIconPresenting.h"
#include "platform/Scheduler.h"
#include "platform/Signal.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace orvo {

struct Notification;
class UserDefaults;
struct UserNotificationResponse;

// The launch path of the application: decides whether this copy may run (edition, data folder,
// the single-instance lock), waits for onboarding and the settings import, then starts every
// service in a fixed order with fixed delays; routes the application-wide notifications; flushes
// the stores on termination.
class AppDelegate final {
public:
    struct Environment {
        // The application's identifier; none counts as the direct edition.
        std::optional<std::string> bundleIdentifier = std::string("com.brumix.Orvo");
        // Where the family folder lives ($XDG_DATA_HOME); empty: no data folder.
        QString dataHome;
        std::int32_t processIdentifier = 0;
        QStringList arguments;
        // Started by a relaunch of Orvo itself: the old process may still be letting go of the lock.
        bool relaunched = false;
        std::shared_ptr<UserDefaults> defaults;
        AppPlatformLayers platform;
        // The lock for a family folder; the real flock unless a test hands in another.
        std::function<std::shared_ptr<FamilyLockAcquiring>(const QString& familyDirectory)> makeFamilyLock;
        // Ends the application with a status (after the event loop returns).
        std::function<void(int status)> terminate;
        // Opens the product's web page.
        std::function<void()> openHelp;
        // Starts a new Orvo that knows it is a relaunch; false when it could not be started.
        std::function<bool()> startRelaunchedProcess;
    };

    // How long a relaunched process keeps trying a held lock, and how often.
    static constexpr double kRelaunchLockPatience = 10.0;
    static constexpr double kRelaunchLockRetryInterval = 0.25;
    // The desktop's do-not-disturb state is read again when a source announces a change
    // (watchFocusSources); this clock is only a safety net against a missed announcement, so that
    // an idle Orvo does not wake to ask.
    static constexpr double kFocusFollowInterval = 300.0;

    AppDelegate(Environment environment, TrayIconPresenting& trayIcon, ShellWindowPresenting& windows, AppDelegateHooks hooks = {});
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    void applicationDidFinishLaunching();
    void applicationDidResignActive();
    // Flushes the settings and the history before the process ends.
    void applicationWillTerminate();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }

    void showStartupBlockedWindow(const StartupBlockReason& reason);
    void beginOnboardingOrMigration();
    void onOnboardingCompleted();
    // Looks for settings to import; offers them in the prompt, or says there are none (at start-up
    // to the readiness coordinator, asked by the user with the settings window).
    void discoverSettingsMigration(bool manual);
    // The user's import from the settings window.
    void showSettingsMigration() { discoverSettingsMigration(true); }
    // The prompt's two answers; true when the import succeeded.
    bool importSettingsMigrationCandidate(const QString& id, bool manual);
    void declineSettingsMigration(bool manual);
    void startAuthorizedServices();
    // Reads the desktop's do-not-disturb state after delay seconds, and so on from then.
    void followFocus(double delay);
    void installObservers();
    void forceQuitFromFailureNotification(const Notification& notification);
    void handleCheckForUpdatesRequest();
    // Flushes the stores, lets go of the single-instance lock, starts the new process and ends.
    void relaunch();
    // The user's answer to one of our notifications.
    void didReceiveNotificationResponse(const UserNotificationResponse& response);

    const std::optional<DistributionIdentity>& distributionIdentity() const { return distributionIdentity_; }
    StartupReadinessCoordinator* startupCoordinator() const { return startupCoordinator_.get(); }
    SettingsMigrationCoordinator* settingsMigrationCoordinator() const { return settingsMigrationCoordinator_.get(); }
    // True once the user has declined an import offer; never cleared.
    static constexpr const char* kSettingsMigrationDeclinedKey = "OrvoSettingsMigrationDeclined_v1";
    EditionConflictPreflight* editionConflictPreflight() const { return editionConflictPreflight_.get(); }
    bool isStartupBlocked() const { return startupBlockedShown_; }
    bool hasInstalledObservers() const { return !observers_.empty(); }

    // No usage tip names what is not built (pinning, exporting the settings to a file). The Focus
    // tip stays: the desktop's do-not-disturb state stands for the Focus.
    static void withholdTipsOfMissingFeatures();

    // Parses a process identifier sent as text: an optional sign, then decimal digits only, within
    // 32 bits.
    static std::optional<std::int32_t> parseProcessIdentifier(const QString& text);

private:
    void tryFamilyLock(double deadline);
    void continueAfterLock();
    std::unique_ptr<SettingsMigrationCoordinator> makeSettingsMigrationCoordinator();
    void showSettingsMigrationPrompt(const SettingsMigrationCandidate& defaultCandidate,
                                     const std::vector<SettingsMigrationCandidate>& alternatives, bool manual);

    Environment env_;
    TrayIconPresenting& trayIcon_;
    ShellWindowPresenting& windows_;
    AppDelegateHooks hooks_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    double processStartedAt_ = 0;
    std::optional<DistributionIdentity> distributionIdentity_;
    std::shared_ptr<FamilyLockAcquiring> familyLock_;
    std::unique_ptr<EditionConflictPreflight> editionConflictPreflight_;
    std::shared_ptr<AppStartupServiceAuthorizer> startupAuthorizer_;
    std::unique_ptr<StartupReadinessCoordinator> startupCoordinator_;
    std::unique_ptr<SettingsMigrationCoordinator> settingsMigrationCoordinator_;
    bool startupBlockedShown_ = false;
    bool hasInstalledOnboardingReadinessObserver_ = false;
    bool pendingPostOnboardingIntroduction_ = false;
    bool handedOff_ = false;
    Subscription onboardingObserver_;
    Subscription showOnboardingObserver_;
    std::vector<Subscription> observers_;
    std::vector<ScheduledWork> scheduled_;
    ScheduledWork focusFollow_;
    std::shared_ptr<void> focusSourceWatch_;
};

} // namespace orvo
