/*
 * Leads through the onboarding steps and keeps track of the accessibility grant and the
 * notification server's answer. Step changes go through setStep(), which drops the old step's
 * delayed work and timers, starts the new step's checks and then notifies. Accessibility is polled
 * while its step shows; the notification server is asked on reaching mentalLink, on request, and
 * when the application becomes active there. Deferred callbacks hold a weak alive_ token and do
 * nothing once it has expired.
 */
#include "onboarding/OnboardingViewModel.h"

#include "appcore/ShellNotificationNames.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/StringTables.h"

namespace orvo {

namespace {

// The single source of both the ids and the string keys: "Meeting" gives the id "meeting" and the
// key "Onboarding.Scenario.Meeting.Title", so a new spelling changes both.
QString scenarioCapitalName(OnboardingScenario scenario)
{
    switch (scenario) {
    case OnboardingScenario::work:
        return QStringLiteral("Work");
    case OnboardingScenario::meeting:
        return QStringLiteral("Meeting");
    case OnboardingScenario::everyday:
        return QStringLiteral("Everyday");
    }
    return {};
}

} // namespace

QString OnboardingScenarioTexts::rawValue(OnboardingScenario scenario) { return scenarioCapitalName(scenario).toLower(); }

// The match is exact and case-sensitive: "work" is found, "Work" is not.
std::optional<OnboardingScenario> OnboardingScenarioTexts::fromRawValue(const QString& raw)
{
    for (const auto scenario : all())
        if (rawValue(scenario) == raw)
            return scenario;
    return std::nullopt;
}

QString OnboardingScenarioTexts::symbol(OnboardingScenario scenario)
{
    switch (scenario) {
    case OnboardingScenario::work:
        return QStringLiteral("briefcase");
    case OnboardingScenario::meeting:
        return QStringLiteral("video");
    case OnboardingScenario::everyday:
        return QStringLiteral("sparkles");
    }
    return {};
}

QString OnboardingScenarioTexts::titleKey(OnboardingScenario scenario)
{
    return QStringLiteral("Onboarding.Scenario.") + scenarioCapitalName(scenario) + QStringLiteral(".Title");
}

QString OnboardingScenarioTexts::summaryKey(OnboardingScenario scenario)
{
    return QStringLiteral("Onboarding.Scenario.") + scenarioCapitalName(scenario) + QStringLiteral(".Summary");
}

std::vector<QString> OnboardingScenarioTexts::previewKeys(OnboardingScenario scenario)
{
    std::vector<QString> keys;
    // The indices run from 0 to 3, so each scenario has four lines, the last of work being
    // "Onboarding.Scenario.Work.Preview.3".
    for (int i = 0; i < 4; ++i)
        keys.push_back(QStringLiteral("Onboarding.Scenario.") + scenarioCapitalName(scenario) + QStringLiteral(".Preview.") + QString::number(i));
    return keys;
}

OnboardingViewModel::OnboardingViewModel(Desktop desktop) : desktop_(std::move(desktop))
{
    // Already trusted: the Accessibility step shows the granted form at once.
    checkAccessibility();
    // Back from the desktop's settings or a terminal: what changed there shows at once, not only
    // at the next poll.
    activation_ = NotificationCenter::defaultCenter().addObserver(ShellNotificationNames::applicationDidBecomeActive, [this](const Notification&) {
        // Posted, so the checks and the signals they raise run on a later turn and not inside the
        // delivery of the notification.
        Scheduler::main().post([this, alive = std::weak_ptr<int>(alive_)] {
            if (alive.expired())
                return;
            checkAccessibility();
            if (step_ == Step::mentalLink)
                checkNotificationStatus();
        });
    });
}

OnboardingViewModel::~OnboardingViewModel()
{
    // Timers and delayed work capture this and are cancelled here; an answer from the notification
    // server cannot be, and relies on the alive_ token.
    stopPolling();
    for (auto& work : delayed_)
        work.cancel();
}

void OnboardingViewModel::wake()
{
    if (desktop_.playWake)
        desktop_.playWake();
    if (!awake_) {
        awake_ = true;
        notify();
    }
    std::weak_ptr<int> alive = alive_;
    // A second call within the delay queues a second advance, but the step change made by the
    // first cancels it in stepShown(), so the flow moves one step and not two.
    delayed_.push_back(Scheduler::main().after(kWakeDelay, [this, alive] {
        if (!alive.expired())
            advance();
    }));
}

// The scenario steps are left only through their own methods, and complete is the end. Elsewhere
// the next step is the number after the current one, so the Step values must stay declared in the
// order of the flow.
void OnboardingViewModel::advance()
{
    switch (step_) {
    case Step::scenario:
    case Step::scenarioPreview:
    case Step::complete:
        return;
    default:
        break;
    }
    setStep(Step(int(step_) + 1));
}

void OnboardingViewModel::selectScenario(OnboardingScenario scenario)
{
    if (scenario_ == scenario)
        return;
    scenario_ = scenario;
    notify();
}

void OnboardingViewModel::advanceToScenarioPreview()
{
    if (step_ == Step::scenario && scenario_)
        setStep(Step::scenarioPreview);
}

void OnboardingViewModel::skipScenarioSelection()
{
    if (step_ != Step::scenario)
        return;
    // Cleared before the step changes, so the one notification from setStep() carries both.
    scenario_.reset();
    setStep(Step::accessibility);
}

// The chosen scenario is kept, so its card is still selected on return.
void OnboardingViewModel::returnToScenarioSelection()
{
    if (step_ == Step::scenarioPreview)
        setStep(Step::scenario);
}

void OnboardingViewModel::continueFromScenarioPreview()
{
    if (step_ == Step::scenarioPreview && scenario_)
        setStep(Step::accessibility);
}

void OnboardingViewModel::setStep(Step step)
{
    // Nothing to grant on this desktop: the disk-access step passes by itself, in its place.
    if (step == Step::fullDiskAccess && fullDiskAccessGranted())
        step = Step::mentalLink;
    // Compared after the substitution above, so asking for fullDiskAccess while already on
    // mentalLink changes nothing when there is nothing to grant.
    if (step == step_)
        return;
    step_ = step;
    // step_ must be set by now, as stepShown() picks the checks by it; listeners hear of the step
    // once its checks have been started.
    stepShown();
    notify();
}

void OnboardingViewModel::stepShown()
{
    // Work that belonged to the step that was left never reaches the next one.
    for (auto& work : delayed_)
        work.cancel();
    delayed_.clear();
    stopPolling();
    if (step_ == Step::accessibility)
        startPollingAccessibility();
    else if (step_ == Step::mentalLink)
        checkNotificationStatus();
}

void OnboardingViewModel::startPollingAccessibility()
{
    // Keeps one polling timer at most, also when requestAccessibility() starts the polling again
    // on the same step.
    stopPolling();
    std::weak_ptr<int> alive = alive_;
    timers_.push_back(Scheduler::main().every(kPollInterval, [this, alive] {
        if (!alive.expired())
            checkAccessibility();
    }));
}

void OnboardingViewModel::stopPolling()
{
    for (auto& timer : timers_)
        timer.cancel();
    timers_.clear();
}

// A missing callback counts as not granted. A changed answer always notifies; an unchanged grant
// re-reads the frontmost application and notifies only if its name differs; an unchanged refusal
// does nothing.
void OnboardingViewModel::checkAccessibility()
{
    const bool trusted = desktop_.accessibilityGranted && desktop_.accessibilityGranted();
    if (trusted != accessibilityGranted_) {
        // Set before updateActiveApp(), which returns at once while the flag is false.
        accessibilityGranted_ = trusted;
        if (trusted) {
            if (desktop_.playSuccess)
                desktop_.playSuccess();
            updateActiveApp();
            showPermissionSuccess_ = true;
        }
        notify();
        return;
    }
    if (trusted) {
        const QString before = activeAppName_;
        updateActiveApp();
        if (before != activeAppName_)
            notify();
    }
}

void OnboardingViewModel::updateActiveApp()
{
    if (!accessibilityGranted_ || !desktop_.frontmostApplicationName)
        return;
    const auto name = desktop_.frontmostApplicationName();
    // No answer keeps the last known name, while an empty one is shown as "Unknown".
    if (!name)
        return;
    activeAppName_ = name->isEmpty() ? QStringLiteral("Unknown") : *name;
}

void OnboardingViewModel::requestAccessibility()
{
    // There is no prompt to show on X11: the answer is whether the display and the window manager
    // are there. Read now, and again once a window manager the user just started is up.
    checkAccessibility();
    if (step_ != Step::accessibility)
        return;
    std::weak_ptr<int> alive = alive_;
    delayed_.push_back(Scheduler::main().after(kGrantRepollDelay, [this, alive] {
        if (!alive.expired() && step_ == Step::accessibility)
            startPollingAccessibility();
    }));
}

void OnboardingViewModel::openSettings(const QString& permission)
{
    if (desktop_.openSettings)
        desktop_.openSettings(permission);
}

void OnboardingViewModel::checkNotificationStatus() { askNotificationServer(false); }

void OnboardingViewModel::requestNotifications() { askNotificationServer(true); }

// An answer counts as authorized and none as denied. sampleOnGrant separates a request by the
// user, which may send a sample, from a silent check.
void OnboardingViewModel::askNotificationServer(bool sampleOnGrant)
{
    if (!desktop_.askNotificationServer)
        return;
    std::weak_ptr<int> alive = alive_;
    desktop_.askNotificationServer([this, alive, sampleOnGrant](bool answered) {
        if (alive.expired())
            return;
        const bool wasGranted = notificationGranted_;
        const auto status = answered ? NotificationStatus::authorized : NotificationStatus::denied;
        // Both are compared because the grant alone can hide a change: if it was false and stays
        // false, a status that was not yet denied still has to become so and be notified.
        if (status == notificationStatus_ && answered == wasGranted)
            return;
        notificationStatus_ = status;
        notificationGranted_ = answered;
        qCInfo(log::appState, "onboarding: the notification server %s", answered ? "answered" : "did not answer");
        // Only the move to granted plays the sound or sends the sample, so asking again while
        // granted does neither.
        if (answered && !wasGranted) {
            if (desktop_.playSuccess)
                desktop_.playSuccess();
            if (sampleOnGrant)
                sendSampleNotification();
        }
        notify();
    });
}

UserNotificationRequest OnboardingViewModel::sampleNotificationRequest(double nowSeconds)
{
    UserNotificationRequest request;
    // Seventeen significant digits tell any two different doubles apart, so requests made at
    // different times get different identifiers.
    request.identifier = QStringLiteral("onboarding_test_") + QString::number(nowSeconds, 'g', 17);
    request.title = localizedString(QStringLiteral("Permission Grant Notification"));
    request.body = localizedString(QStringLiteral("I am now connected. I will alert you if I need help."));
    request.soundName = UserNotificationRequest::defaultSoundName();
    request.interruptionLevel = NotificationInterruptionLevel::active;
    return request;
}

void OnboardingViewModel::sendSampleNotification()
{
    if (desktop_.sendSampleNotification)
        desktop_.sendSampleNotification();
}

} // namespace orvo
