#pragma once

#include "appcore/ShellWindowPresenting.h"
#include "onboarding/OnboardingViewModel.h"
#include "platform/Signal.h"
#include "presentation/FieldTable.h"

#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>

namespace orvo {

// Feeds the onboarding body from its view model; the body's requests become the model's
// operations. `completed` is announced once, when the flow reaches its last step.
//
// values: step ("welcome", "scenario", "scenarioPreview", "accessibility", "fullDiskAccess",
// "mentalLink", "complete"), isAwake, scenario (the chosen card's id, "" for none), scenarios
// ([{id, symbol, titleKey, summaryKey}] in the order the cards show), previewKeys (the keys of the
// chosen scenario's preview lines), accessibilityGranted, waylandSession, activeAppName,
// notificationGranted, notificationDenied.
class OnboardingBridge final : public FieldTable {
    Q_OBJECT

public:
    explicit OnboardingBridge(std::unique_ptr<OnboardingViewModel> model, QObject* parent = nullptr);
    ~OnboardingBridge() override;

    static QString stepName(OnboardingViewModel::Step step);
    static QVariantList scenarios();
    OnboardingViewModel& model() { return *model_; }

    Q_INVOKABLE void wake() { model_->wake(); }
    Q_INVOKABLE void advance() { model_->advance(); }
    Q_INVOKABLE void selectScenario(const QString& id);
    Q_INVOKABLE void advanceToScenarioPreview() { model_->advanceToScenarioPreview(); }
    Q_INVOKABLE void skipScenarioSelection() { model_->skipScenarioSelection(); }
    Q_INVOKABLE void returnToScenarioSelection() { model_->returnToScenarioSelection(); }
    Q_INVOKABLE void continueFromScenarioPreview() { model_->continueFromScenarioPreview(); }
    Q_INVOKABLE void requestAccessibility() { model_->requestAccessibility(); }
    Q_INVOKABLE void openSettings(const QString& permission) { model_->openSettings(permission); }
    Q_INVOKABLE void requestNotifications() { model_->requestNotifications(); }
    Q_INVOKABLE void sendSampleNotification() { model_->sendSampleNotification(); }
    // The view's transitions (a step fading in) run or have ended: a capture is told the window
    // shows its scenario only once they have ended, or once they have run longer than
    // kAnimationPatience (an end that never came).
    Q_INVOKABLE void setAnimationsRunning(bool running);
    static constexpr double kAnimationPatience = 1.0;

Q_SIGNALS:
    void completed();

private:
    std::unique_ptr<OnboardingViewModel> model_;
    Subscription changed_;
    // A demo capture waiting for the onboarding window is told it shows (on screen and after every
    // new request).
    Subscription demoCapture_;
    void acknowledgeCapture();
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool animating_ = false;
    // Counts the starts of animations, so a patience that runs out ends only its own.
    std::uint64_t animationRun_ = 0;
    bool completedAnnounced_ = false;
};

// The blocked window's texts for one reason and its two buttons. values: symbol, titleKey and
// messageKey (string-table keys), messageArgument (the outside text the message names).
class StartupBlockedBridge final : public FieldTable {
    Q_OBJECT

public:
    StartupBlockedBridge(const StartupBlockReason& reason, std::function<void()> help, std::function<void()> quit, QObject* parent = nullptr);
    Q_INVOKABLE void help();
    Q_INVOKABLE void quit();

private:
    std::function<void()> help_;
    std::function<void()> quit_;
};

// The rescue window's two buttons; it shows no values.
class PermissionRescueBridge final : public FieldTable {
    Q_OBJECT

public:
    PermissionRescueBridge(std::function<void()> quit, std::function<void()> resume, QObject* parent = nullptr)
        : FieldTable(parent), quit_(std::move(quit)), resume_(std::move(resume))
    {
    }
    Q_INVOKABLE void quit()
    {
        if (quit_)
            quit_();
    }
    Q_INVOKABLE void resume()
    {
        if (resume_)
            resume_();
    }

private:
    std::function<void()> quit_;
    std::function<void()> resume_;
};

} // namespace orvo
