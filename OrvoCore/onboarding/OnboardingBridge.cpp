#include "onboarding/OnboardingBridge.h"

#include "demo/DemoModeManager.h"
#include "platform/StringTables.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "settings/AppNotifications.h"

#include <utility>

namespace orvo {

OnboardingTextSource::OnboardingTextSource(QObject* parent) : QObject(parent)
{
    language_ = NotificationCenter::defaultCenter().addObserver(AppNotifications::appLanguageDidChange, [this](const Notification&) {
        ++languageRevision_;
        Q_EMIT languageRevisionChanged();
    });
}

QString OnboardingTextSource::tr(const QString& key) { return localizedString(key); }

OnboardingBridge::OnboardingBridge(std::unique_ptr<OnboardingViewModel> model, QObject* parent)
    : OnboardingTextSource(parent), model_(std::move(model))
{
    changed_ = model_->changed.subscribe([this, shown = model_->currentStep()]() mutable {
        if (model_->currentStep() != shown) {
            shown = model_->currentStep();
            qCInfo(log::appState, "onboarding step: %s", qUtf8Printable(stepName(shown)));
        }
        Q_EMIT stateChanged();
        if (model_->currentStep() == OnboardingViewModel::Step::complete && !std::exchange(completedAnnounced_, true))
            Q_EMIT completed();
    });
    // After the view has taken the change: the coordinator accepts it only for the onboarding scenario.
    auto& demo = DemoModeManager::shared();
    const auto acknowledge = [&demo, alive = std::weak_ptr<int>(alive_)] {
        Scheduler::main().post([&demo, alive] {
            if (!alive.expired())
                demo.acknowledgeActiveCaptureRequest(kOnboardingCaptureSurface);
        });
    };
    demoCapture_ = demo.activeCaptureRequest.subscribeAfterChange([acknowledge](const auto&) { acknowledge(); });
    acknowledge();
}

OnboardingBridge::~OnboardingBridge() = default;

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
    return {};
}

QString OnboardingBridge::scenario() const
{
    const auto chosen = model_->scenario();
    return chosen ? OnboardingScenarioTexts::rawValue(*chosen) : QString();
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

QStringList OnboardingBridge::previewKeys() const
{
    QStringList keys;
    if (const auto chosen = model_->scenario())
        for (const auto& key : OnboardingScenarioTexts::previewKeys(*chosen))
            keys.append(key);
    return keys;
}

void OnboardingBridge::selectScenario(const QString& id)
{
    if (const auto scenario = OnboardingScenarioTexts::fromRawValue(id))
        model_->selectScenario(*scenario);
}

StartupBlockedBridge::StartupBlockedBridge(const StartupBlockReason& reason, std::function<void()> help, std::function<void()> quit, QObject* parent)
    : OnboardingTextSource(parent), presentation_(startupBlockedPresentation(reason)), help_(std::move(help)), quit_(std::move(quit))
{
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
