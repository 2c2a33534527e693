#pragma once

#include "appcore/AppPlatformLayers.h"
#include "support/FakeAudioServer.h"
#include "support/FakeDistributedNotificationCenter.h"
#include "support/FakeIdleTimeProvider.h"
#include "support/FakeMemoryPressureSampling.h"
#include "support/FakeNowPlayingSource.h"
#include "support/FakePowerInhibitorList.h"
#include "support/FakePowerSourceMonitor.h"
#include "support/FakeSessionMonitor.h"
#include "support/FakeUserNotificationCenter.h"
#include "support/FakeVolumeMounts.h"

#include <memory>

namespace orvo {
class AppState;
class UserDefaults;
class UserSettings;
} // namespace orvo

namespace orvo::test {

// The application's service graph exactly as the running program wires it (AppState), built over
// fake platform layers. A test swaps a layer for a real one (or another fake) in `layers` before
// build(); what stays fake is reachable through the members below. The root is torn down with the
// graph.
class TestAppGraph {
public:
    TestAppGraph();
    ~TestAppGraph();
    TestAppGraph(const TestAppGraph&) = delete;
    TestAppGraph& operator=(const TestAppGraph&) = delete;

    // Creates the services (once); `settings`, when set, is installed before them.
    AppState& build();
    AppState& state();

    AppPlatformLayers layers;
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<UserSettings> settings;

    std::shared_ptr<FakeIdleTimeProvider> idleTime = std::make_shared<FakeIdleTimeProvider>();
    std::shared_ptr<FakeAudioServer> audioServer = std::make_shared<FakeAudioServer>();
    std::shared_ptr<FakeNowPlayingSource> nowPlaying = std::make_shared<FakeNowPlayingSource>();
    std::shared_ptr<FakePowerInhibitorList> powerInhibitors = std::make_shared<FakePowerInhibitorList>();
    std::shared_ptr<FakeMemoryPressureSampling> memoryPressure = std::make_shared<FakeMemoryPressureSampling>();
    // The installer-volume cleanup is process-wide: the first graph that starts background
    // services hands it this one, later graphs find it started.
    std::shared_ptr<FakeVolumeMounts> volumeMounts = std::make_shared<FakeVolumeMounts>();
    bool cameraInUse = false;
    // Made by the graph; valid once built (unless a test replaced their factories).
    FakeSessionMonitor* sessionMonitor = nullptr;
    FakePowerSourceMonitor* powerSource = nullptr;
    FakeUserNotificationCenter notificationCenter;
    FakeDistributedNotificationCenter distributedNotifications;
};

} // namespace orvo::test
