/*
 * Offers the onboarding model and the startup-blocked texts to a view as named values and passes
 * the view's requests back. The getters read the model live; its change signal refreshes them and
 * leads to the single completed signal. Apart from that, a capture request or the end of the
 * view's animations posts an acknowledgement, which is dropped if animations are running when its
 * turn comes.
 */
#include "onboarding/OnboardingBridge.h"

#include "demo/DemoModeManager.h"
#include "platform/Logging.h"
#include "platform/Scheduler.h"

#include <utility>

namespace orvo {

OnboardingBridge::OnboardingBridge(std::unique_ptr<OnboardingViewModel> model, QObject* parent)
    : FieldTable(parent), model_(std::move(model))
{
    // The getters refer to the model object itself, so model_ must keep holding this same object
    // for as long as the fields are read.
    const OnboardingViewModel& m = *model_;
    declareFields({
        shown("step", [&m] { return QVariant(stepName(m.currentStep())); }),
        shown("isAwake", [&m] { return QVariant(m.isAwake()); }),
        shown("scenario", [&m] {
            const auto chosen = m.scenario();
            return QVariant(chosen ? OnboardingScenarioTexts::rawValue(*chosen) : QString());
        }),
        shown("scenarios", [] { return QVariant(scenarios()); }),
        shown("previewKeys", [&m] {
            QStringList keys;
            if (const auto chosen = m.scenario())
                for (const auto& key : OnboardingScenarioTexts::previewKeys(*chosen))
                    keys.append(key);
            return QVariant(keys);
        }),
        shown("accessibilityGranted", [&m] { return QVariant(m.accessibilityGranted()); }),
        shown("waylandSession", [&m] { return QVariant(m.waylandSession()); }),
        shown("activeAppName", [&m] { return QVariant(m.activeAppName()); }),
        shown("notificationGranted", [&m] { return QVariant(m.notificationGranted()); }),
        shown("notificationDenied", [&m] { return QVariant(m.notificationStatus() == OnboardingViewModel::NotificationStatus::denied); }),
    });
    // The lambda keeps its own copy of the step, starting from the current one, so a change that
    // leaves the step alone refreshes the values without logging.
    changed_ = model_->changed.subscribe([this, shown = model_->currentStep()]() mutable {
        if (model_->currentStep() != shown) {
            shown = model_->currentStep();
            qCInfo(log::appState, "onboarding step: %s", qUtf8Printable(stepName(shown)));
        }
        refreshValues();
        // The flag is exchanged only once the step is complete, as the && stops before it
        // otherwise; later changes on that step find it true and stay silent. The values are
        // refreshed first, so a listener to completed() finds them up to date.
        if (model_->currentStep() == OnboardingViewModel::Step::complete && !std::exchange(completedAnnounced_, true))
            Q_EMIT completed();
    });
    demoCapture_ = DemoModeManager::shared().activeCaptureRequest.subscribeAfterChange([this](const auto&) { acknowledgeCapture(); });
    acknowledgeCapture();
}

OnboardingBridge::~OnboardingBridge() = default;

// After the view has taken the change and its transitions have ended: a picture taken halfway
// through a fade shows a pale window. The coordinator accepts it only for the onboarding scenario.
void OnboardingBridge::acknowledgeCapture()
{
    // animating_ is read when the posted work runs, not when it is posted, so a transition that
    // starts in between still holds the acknowledgement back.
    Scheduler::main().post([this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.expired() && !animating_)
            DemoModeManager::shared().acknowledgeActiveCaptureRequest(kOnboardingCaptureSurface);
    });
}

void OnboardingBridge::setAnimationsRunning(bool running)
{
    // Repeating true while animations run neither restarts the patience nor counts as a new run.
    if (running == animating_)
        return;
    animating_ = running;
    if (!running) {
        acknowledgeCapture();
        return;
    }
    // With a patience of 1 s, run 1 starting at 0 s and ending at 0.4 s, and run 2 starting at 0.5
    // s, the timer due at 1.0 s sees 1 against 2 and does nothing; run 2 keeps its full second.
    Scheduler::main().after(kAnimationPatience, [this, alive = std::weak_ptr<int>(alive_), run = ++animationRun_] {
        if (alive.expired() || run != animationRun_ || !animating_)
            return;
        qCWarning(log::appState, "onboarding animations still running after %.1f s; taken as ended", kAnimationPatience);
        animating_ = false;
        acknowledgeCapture();
    });
}

QString OnboardingBridge::stepName(OnboardingViewModel::Step step)
{
    using S = OnboardingViewModel::Step;
    switch (step) {
    case S::welcome:
        return QStringLiteral("welcome");
    case S::scenario:
        return QStringLiteral("scenario");
    case S::scenarioPreview:
        return QStringLiteral("scenarioPreview");
    case S::accessibility:
        return QStringLiteral("accessibility");
    case S::fullDiskAccess:
        return QStringLiteral("fullDiskAccess");
    case S::mentalLink:
        return QStringLiteral("mentalLink");
    case S::complete:
        return QStringLiteral("complete");
    }
    // Reached only by a value outside the enumeration; without a default case, compilers can warn
    // when a new step has no name.
    return {};
}

QVariantList OnboardingBridge::scenarios()
{
    QVariantList cards;
    for (const auto scenario : OnboardingScenarioTexts::all())
        cards.append(QVariantMap{{QStringLiteral("id"), OnboardingScenarioTexts::rawValue(scenario)},
                                 {QStringLiteral("symbol"), OnboardingScenarioTexts::symbol(scenario)},
                                 {QStringLiteral("titleKey"), OnboardingScenarioTexts::titleKey(scenario)},
                                 {QStringLiteral("summaryKey"), OnboardingScenarioTexts::summaryKey(scenario)}});
    return cards;
}

void OnboardingBridge::selectScenario(const QString& id)
{
    // An unknown id is ignored and the model keeps its present choice.
    if (const auto scenario = OnboardingScenarioTexts::fromRawValue(id))
        model_->selectScenario(*scenario);
}

StartupBlockedBridge::StartupBlockedBridge(const StartupBlockReason& reason, std::function<void()> help, std::function<void()> quit, QObject* parent)
    : FieldTable(parent), help_(std::move(help)), quit_(std::move(quit))
{
    const StartupBlockedPresentation presentation = startupBlockedPresentation(reason);
    // Each getter holds its own copy of the text, since the presentation is gone when the
    // constructor returns.
    const auto fixed = [](const char* key, const QString& text) { return ViewField{QString::fromLatin1(key), [text] { return QVariant(text); }, {}}; };
    declareFields({fixed("symbol", presentation.symbol), fixed("titleKey", presentation.titleKey), fixed("messageKey", presentation.messageKey),
                   fixed("messageArgument", presentation.messageArgument)});
}

void StartupBlockedBridge::help()
{
    if (help_)
        help_();
}

void StartupBlockedBridge::quit()
{
    if (quit_)
        quit_();
}

} // namespace orvo

#include "moc_OnboardingBridge.cpp"
