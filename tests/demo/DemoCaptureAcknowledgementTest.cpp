// The capture handshake: which window may say it shows a request's scenario, and which request
// an acknowledgement counts for.
#include "demo/DemoModeManager.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The test first pins the fixed tables, from raw value to scenario and from scenario to surface
// code and window, and then takes one coordinator through issuing and acknowledging. An
// acknowledgement counts only if its ID is that of the active request and its surface fits that
// request's scenario. Issuing a new request replaces the active one, so the steps build on each
// other and their order matters.
TEST(DemoCaptureHandshake, OnlyTheScenariosOwnSurfaceAcknowledgesTheActiveRequest)
{
    // Raw values have gaps: 3 and 12 are invalid while 13 is valid, so counting up to the number
    // of scenarios would not visit them properly.
    for (int raw : {3, 12, 15, -1})
        EXPECT_FALSE(demoScenarioFromRawValue(raw)) << raw;
    EXPECT_EQ(demoScenarioFromRawValue(13), DemoScenario::onboarding);
    EXPECT_EQ(allDemoScenarios().size(), 13u);
    EXPECT_EQ(captureSurfaceCode(DemoScenario::aboutWindow), 0x49);
    EXPECT_EQ(DemoCaptureWindowIdentifiers::forScenario(DemoScenario::aboutWindow), DemoCaptureWindowIdentifiers::settings);

    struct Case {
        DemoCaptureSurface presented;
        DemoScenario scenario;
        bool matches;
    };
    for (const Case& c : {Case{0x41, DemoScenario::settingsPrivacy, true}, Case{0x41, DemoScenario::settingsGeneral, false},
                          Case{0x41, DemoScenario::autoQuitCountdown, false}, Case{0x01, DemoScenario::settingsPrivacy, false},
                          Case{0x01, DemoScenario::autoQuitCountdown, true}, Case{0x80, DemoScenario::onboarding, true},
                          Case{0x81, DemoScenario::onboarding, false}, Case{0x80, DemoScenario::cleanFocus, false}})
        EXPECT_EQ(captureSurfaceMatches(c.presented, c.scenario), c.matches) << int(c.presented) << " " << int(c.scenario);

    DemoCaptureRenderCoordinator coordinator;
    // Starting at the largest value makes the next step wrap round to 0, which must be skipped;
    // the request below therefore carries 1.
    coordinator.nextContentRevision = std::numeric_limits<std::uint64_t>::max();
    const QUuid first = QUuid::createUuid();
    coordinator.acknowledge(first, 0x80);
    EXPECT_FALSE(coordinator.acknowledgedRequestID) << "no active request";
    const auto request = coordinator.issue(first, DemoScenario::settingsPrivacy);
    EXPECT_EQ(request.contentRevision, 1u) << "a revision is never 0";
    coordinator.acknowledge(first, 0x40);
    EXPECT_FALSE(coordinator.isAcknowledged(request)) << "the settings window on another tab";
    coordinator.acknowledge(first, 0x41);
    EXPECT_TRUE(coordinator.isAcknowledged(request));

    const auto second = coordinator.issue(QUuid::createUuid(), DemoScenario::onboarding);
    // Issuing the second request also ends the first one's acknowledged state.
    EXPECT_FALSE(coordinator.isAcknowledged(request));
    // The surface 0x80 does fit onboarding, so only the outdated ID can be the reason for dropping
    // this.
    coordinator.acknowledge(first, 0x80);
    EXPECT_FALSE(coordinator.isAcknowledged(second)) << "an acknowledgement of an older request is dropped";
}

} // namespace
} // namespace orvo
