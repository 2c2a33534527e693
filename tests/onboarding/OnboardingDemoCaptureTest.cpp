// The onboarding window says it shows a demo capture request's scenario only once it is on screen
// and its step has faded in, and again for each new request.
#include "demo/DemoModeManager.h"
#include "onboarding/OnboardingBridge.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(OnboardingDemoCapture, TheOnboardingWindowAcknowledgesOnScreenAndAfterEachNewRequest)
{
    test::ManualScheduler scheduler;
    DemoModeManager demo;
    DemoModeManager::setShared(&demo);
    const auto onboardingRequest = demo.issueCaptureRequest(QUuid::createUuid(), DemoScenario::onboarding);
    {
        OnboardingBridge bridge(std::make_unique<OnboardingViewModel>(OnboardingViewModel::Desktop{}));
        EXPECT_FALSE(demo.renderCoordinator.isAcknowledged(onboardingRequest)) << "after the view has been updated, not within";
        scheduler.runPending();
        EXPECT_TRUE(demo.renderCoordinator.isAcknowledged(onboardingRequest)) << "a request active when it comes on screen";

        const auto settingsRequest = demo.issueCaptureRequest(QUuid::createUuid(), DemoScenario::settingsGeneral);
        scheduler.runPending();
        EXPECT_FALSE(demo.renderCoordinator.isAcknowledged(settingsRequest)) << "never another scenario";
        const auto again = demo.issueCaptureRequest(QUuid::createUuid(), DemoScenario::onboarding);
        scheduler.runPending();
        EXPECT_TRUE(demo.renderCoordinator.isAcknowledged(again));
        demo.activeCaptureRequest = std::nullopt;
        scheduler.runPending();
    }
    const auto afterClose = demo.issueCaptureRequest(QUuid::createUuid(), DemoScenario::onboarding);
    scheduler.runPending();
    EXPECT_FALSE(demo.renderCoordinator.isAcknowledged(afterClose)) << "a closed window acknowledges nothing";
    DemoModeManager::setShared(nullptr);
}

TEST(OnboardingDemoCapture, TheOnboardingWindowAcknowledgesOnlyOnceItsStepHasFadedIn)
{
    test::ManualScheduler scheduler;
    DemoModeManager demo;
    DemoModeManager::setShared(&demo);
    OnboardingBridge bridge(std::make_unique<OnboardingViewModel>(OnboardingViewModel::Desktop{}));
    bridge.setAnimationsRunning(true); // the first step fades in as the window comes
    const auto request = demo.issueCaptureRequest(QUuid::createUuid(), DemoScenario::onboarding);
    scheduler.advance(0.4);
    EXPECT_FALSE(demo.renderCoordinator.isAcknowledged(request)) << "half faded in";
    bridge.setAnimationsRunning(false);
    scheduler.runPending();
    EXPECT_TRUE(demo.renderCoordinator.isAcknowledged(request));

    // An end that never comes is waited for no longer than the patience; a fade that ended and
    // began again waits its own full patience.
    bridge.setAnimationsRunning(true);
    scheduler.advance(OnboardingBridge::kAnimationPatience - 0.1);
    bridge.setAnimationsRunning(false);
    bridge.setAnimationsRunning(true);
    const auto last = demo.issueCaptureRequest(QUuid::createUuid(), DemoScenario::onboarding);
    scheduler.advance(0.2);
    EXPECT_FALSE(demo.renderCoordinator.isAcknowledged(last));
    scheduler.advance(OnboardingBridge::kAnimationPatience);
    scheduler.runPending();
    EXPECT_TRUE(demo.renderCoordinator.isAcknowledged(last));
    DemoModeManager::setShared(nullptr);
}

} // namespace
} // namespace orvo
