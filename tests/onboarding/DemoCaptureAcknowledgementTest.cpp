// The capture handshake: which window may say it shows a request's scenario, and the onboarding
// window saying so whenever a request for it is active.
#include "demo/DemoModeManager.h"
#include "onboarding/OnboardingBridge.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Follows a capture request from its issue to its acknowledgement. Issuing makes a request the
// active one, and an acknowledgement counts only if it carries that request's id and the code of
// the surface showing its scenario. The first test checks these rules on the coordinator alone;
// the others let OnboardingBridge acknowledge by itself through deferred work. That work runs only
// when the test turns the ManualScheduler, so each step can be checked before and after it.
TEST(DemoCaptureHandshake, OnlyTheScenariosOwnSurfaceAcknowledgesTheActiveRequest)
{
    // The raw values have gaps: 12 is refused while 13 is a scenario, so they cannot be walked as
    // an unbroken range.
    for (int raw : {3, 12, 15, -1})
        EXPECT_FALSE(demoScenarioFromRawValue(raw)) << raw;
    EXPECT_EQ(demoScenarioFromRawValue(13), DemoScenario::onboarding);
    EXPECT_EQ(allDemoScenarios().size(), 13u);
    EXPECT_EQ(captureSurfaceCode(DemoScenario::aboutWindow), 0x49);
    // The about page is shown in the settings window, so the window's identifier alone cannot tell
    // it from another tab. The surface code does that.
    EXPECT_EQ(DemoCaptureWindowIdentifiers::forScenario(DemoScenario::aboutWindow), DemoCaptureWindowIdentifiers::settings);

    struct Case {
        DemoCaptureSurface presented;
        DemoScenario scenario;
        bool matches;
    };
    // The whole code has to match: 0x81 is refused where 0x80 is accepted, and 0x41 stands for the
    // privacy tab and not for settings in general.
    for (const Case& c : {Case{0x41, DemoScenario::settingsPrivacy, true}, Case{0x41, DemoScenario::settingsGeneral, false},
                          Case{0x41, DemoScenario::autoQuitCountdown, false}, Case{0x01, DemoScenario::settingsPrivacy, false},
                          Case{0x01, DemoScenario::autoQuitCountdown, true}, Case{0x80, DemoScenario::onboarding, true},
                          Case{0x81, DemoScenario::onboarding, false}, Case{0x80, DemoScenario::cleanFocus, false}})
        EXPECT_EQ(captureSurfaceMatches(c.presented, c.scenario), c.matches) << int(c.presented) << " " << int(c.scenario);

    DemoCaptureRenderCoordinator coordinator;
    // Starts the counter at its largest value to test the wrap: one more would give 0, which is
    // skipped, so the request gets 1.
    coordinator.nextContentRevision = std::numeric_limits<std::uint64_t>::max();
    const QUuid first = QUuid::createUuid();
    // Sent before the request is issued. It must be dropped, not kept and applied when the same id
    // is issued afterwards.
    coordinator.acknowledge(first, 0x80);
    EXPECT_FALSE(coordinator.acknowledgedRequestID) << "no active request";
    const auto request = coordinator.issue(first, DemoScenario::settingsPrivacy);
    EXPECT_EQ(request.contentRevision, 1u) << "a revision is never 0";
    coordinator.acknowledge(first, 0x40);
    EXPECT_FALSE(coordinator.isAcknowledged(request)) << "the settings window on another tab";
    coordinator.acknowledge(first, 0x41);
    EXPECT_TRUE(coordinator.isAcknowledged(request));

    const auto second = coordinator.issue(QUuid::createUuid(), DemoScenario::onboarding);
    EXPECT_FALSE(coordinator.isAcknowledged(request));
    // 0x80 is the right surface for the second request, so only the old id can be the reason for
    // the refusal.
    coordinator.acknowledge(first, 0x80);
    EXPECT_FALSE(coordinator.isAcknowledged(second)) << "an acknowledgement of an older request is dropped";
}

TEST(DemoCaptureHandshake, TheOnboardingWindowAcknowledgesOnScreenAndAfterEachNewRequest)
{
    // Created before the bridge, so that the work the bridge defers waits here until the test runs
    // it.
    test::ManualScheduler scheduler;
    DemoModeManager demo;
    // The shared manager is a plain pointer to this local object, so it is set back to null before
    // the test ends.
    DemoModeManager::setShared(&demo);
    const auto onboardingRequest = demo.issueCaptureRequest(QUuid::createUuid(), DemoScenario::onboarding);
    {
        // The request is already active when the bridge is made, so the bridge has to look for one
        // at the start and not only react to new ones.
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
        // With the bridge still alive, clearing the request must leave it nothing to acknowledge
        // when the deferred work runs.
        demo.activeCaptureRequest = std::nullopt;
        scheduler.runPending();
    }
    // The bridge was destroyed at the end of the block above, so neither a leftover subscription
    // nor deferred work may answer this request.
    const auto afterClose = demo.issueCaptureRequest(QUuid::createUuid(), DemoScenario::onboarding);
    scheduler.runPending();
    EXPECT_FALSE(demo.renderCoordinator.isAcknowledged(afterClose)) << "a closed window acknowledges nothing";
    DemoModeManager::setShared(nullptr);
}

TEST(DemoCaptureHandshake, TheOnboardingWindowAcknowledgesOnlyOnceItsStepHasFadedIn)
{
    test::ManualScheduler scheduler;
    DemoModeManager demo;
    DemoModeManager::setShared(&demo);
    OnboardingBridge bridge(std::make_unique<OnboardingViewModel>(OnboardingViewModel::Desktop{}));
    bridge.setAnimationsRunning(true); // the first step fades in as the window comes
    const auto request = demo.issueCaptureRequest(QUuid::createUuid(), DemoScenario::onboarding);
    scheduler.advance(0.4);
    EXPECT_FALSE(demo.renderCoordinator.isAcknowledged(request)) << "half faded in";
    // Ending the fade is enough: the request that was held back is acknowledged without being
    // issued again.
    bridge.setAnimationsRunning(false);
    scheduler.runPending();
    EXPECT_TRUE(demo.renderCoordinator.isAcknowledged(request));

    // An end that never comes is waited for no longer than the patience; a fade that ended and
    // began again waits its own full patience.
    bridge.setAnimationsRunning(true);
    // Stops 0.1 s short of the limit and then restarts the fade. The 0.2 s that follow pass the
    // first fade's limit by 0.1 s but are only 0.2 s into the second, so a timer left over from
    // the first would acknowledge too early.
    scheduler.advance(OnboardingBridge::kAnimationPatience - 0.1);
    bridge.setAnimationsRunning(false);
    bridge.setAnimationsRunning(true);
    const auto last = demo.issueCaptureRequest(QUuid::createUuid(), DemoScenario::onboarding);
    scheduler.advance(0.2);
    EXPECT_FALSE(demo.renderCoordinator.isAcknowledged(last));
    // The fade is never reported as ended here. Now 0.2 s more than the full patience has passed
    // since it restarted, so the limit alone lets the acknowledgement through.
    scheduler.advance(OnboardingBridge::kAnimationPatience);
    scheduler.runPending();
    EXPECT_TRUE(demo.renderCoordinator.isAcknowledged(last));
    DemoModeManager::setShared(nullptr);
}

} // namespace
} // namespace orvo
