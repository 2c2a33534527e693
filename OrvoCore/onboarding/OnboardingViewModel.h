#pragma once

#include "platform/Scheduler.h"
#include "platform/Signal.h"
#include "platform/UserNotificationCenter.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// A way of working the user may preview during onboarding. A preview only: nothing of it is stored
// or applied to the settings.
enum class OnboardingScenario { work, meeting, everyday };

struct OnboardingScenarioTexts {
    static std::vector<OnboardingScenario> all() { return {OnboardingScenario::work, OnboardingScenario::meeting, OnboardingScenario::everyday}; }
    static QString rawValue(OnboardingScenario scenario);
    // Exact and case-sensitive.
    static std::optional<OnboardingScenario> fromRawValue(const QString& raw);
    static QString symbol(OnboardingScenario scenario);
    static QString titleKey(OnboardingScenario scenario);
    static QString summaryKey(OnboardingScenario scenario);
    // Always four keys, ".Preview.0" to ".Preview.3".
    static std::vector<QString> previewKeys(OnboardingScenario scenario);
};

// The state of the first-run walk: the step on screen, the chosen scenario, what the desktop says
// about the permissions Orvo uses, and the polls that watch them. It never touches the settings:
// reaching `complete` is what ends onboarding, and the window hands that on.
class OnboardingViewModel {
public:
    enum class Step { welcome = 0, scenario, scenarioPreview, accessibility, fullDiskAccess, mentalLink, complete };
    enum class NotificationStatus { notDetermined, denied, authorized };

    // What the model asks of the desktop. Every member may be empty (then: not granted, nothing).
    struct Desktop {
        // An X11 display with XTEST and an EWMH window manager is reachable.
        std::function<bool()> accessibilityGranted;
        // The session is Wayland: window features need an X11 session.
        bool waylandSession = false;
        // The name of the application in front; none when it cannot be told.
        std::function<std::optional<QString>()> frontmostApplicationName;
        // Asks the notification server whether it answers; the answer comes later on the main loop.
        std::function<void(std::function<void(bool answered)>)> askNotificationServer;
        std::function<void()> sendSampleNotification;
        std::function<void()> playSuccess;
        std::function<void()> playWake;
        // Opens the desktop's settings for a permission ("accessibility", "notifications").
        std::function<void(const QString& permission)> openSettings;
    };

    static constexpr double kPollInterval = 1.0;
    static constexpr double kWakeDelay = 1.0;
    static constexpr double kGrantRepollDelay = 2.0;

    // The notification that shows the user what Orvo's notifications look like: an ordinary one,
    // which the server lets go like any other.
    static UserNotificationRequest sampleNotificationRequest(double nowSeconds);

    explicit OnboardingViewModel(Desktop desktop);
    ~OnboardingViewModel();
    OnboardingViewModel(const OnboardingViewModel&) = delete;
    OnboardingViewModel& operator=(const OnboardingViewModel&) = delete;

    Step currentStep() const { return step_; }
    std::optional<OnboardingScenario> scenario() const { return scenario_; }
    bool accessibilityGranted() const { return accessibilityGranted_; }
    // Not needed on Linux: nothing Orvo does raises a prompt for disk access.
    bool fullDiskAccessGranted() const { return true; }
    bool notificationGranted() const { return notificationGranted_; }
    NotificationStatus notificationStatus() const { return notificationStatus_; }
    bool isAwake() const { return awake_; }
    bool showPermissionSuccess() const { return showPermissionSuccess_; }
    bool waylandSession() const { return desktop_.waylandSession; }
    const QString& activeAppName() const { return activeAppName_; }
    bool isPolling() const { return !timers_.empty(); }

    // The wake button: awake at once, the scenario step a second later (once, however often pressed).
    void wake();
    void advance();
    void selectScenario(OnboardingScenario scenario);
    void advanceToScenarioPreview();
    void skipScenarioSelection();
    void returnToScenarioSelection();
    void continueFromScenarioPreview();

    // The step on screen changed: starts the polls the step needs and ends those it does not, and
    // cancels delayed work of a step that was left.
    void stepShown();

    void startPollingAccessibility();
    void stopPolling();
    // "Grant Permission": reads the state now and again a little later, when a window manager the
    // user just started may be up.
    void requestAccessibility();
    void openSettings(const QString& permission);
    void checkNotificationStatus();
    void requestNotifications();
    void sendSampleNotification();

    // Every change of what the model shows.
    Signal<> changed;

private:
    void setStep(Step step);
    void checkAccessibility();
    void updateActiveApp();
    // Granted when the server answers; a request (not a check) sends the sample on a new grant.
    void askNotificationServer(bool sampleOnGrant);
    void notify() { changed.emit(); }

    Desktop desktop_;
    Step step_ = Step::welcome;
    std::optional<OnboardingScenario> scenario_;
    bool accessibilityGranted_ = false;
    bool notificationGranted_ = false;
    NotificationStatus notificationStatus_ = NotificationStatus::notDetermined;
    bool awake_ = false;
    bool showPermissionSuccess_ = false;
    QString activeAppName_ = QStringLiteral("Unknown");
    std::vector<ScheduledWork> timers_;
    std::vector<ScheduledWork> delayed_;
    Subscription activation_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace orvo
