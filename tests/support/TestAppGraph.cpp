/*
 * Builds the application's shared state over fake platform layers. The constructor clears the
 * shared root and fills the layer factories, build() creates the services from them, and the
 * destructor clears the root again.
 */
#include "support/TestAppGraph.h"

#include "appcore/AppState.h"
#include "platform/CameraMonitor.h"
#include "platform/UserDefaults.h"
#include "settings/UserSettings.h"

namespace orvo::test {

namespace {
class FlagCamera final : public CameraMonitor {
public:
    // Keeps a reference, so a test that changes cameraInUse is seen at the next query; the flag
    // must outlive the camera.
    explicit FlagCamera(const bool& inUse) : inUse_(inUse) {}
    bool isCameraInUse() override { return inUse_; }

private:
    const bool& inUse_;
};
} // namespace

TestAppGraph::TestAppGraph() : defaults(std::make_shared<UserDefaults>())
{
    AppState::resetShared();
    layers.notificationCenter = &notificationCenter;
    layers.distributedNotifications = &distributedNotifications;
    layers.idleTime = [this] { return idleTime; };
    layers.sessionMonitor = [this] {
        auto monitor = std::make_unique<FakeSessionMonitor>();
        // The caller owns the monitor; this pointer only observes the latest one made.
        sessionMonitor = monitor.get();
        return monitor;
    };
    layers.powerSource = [this] {
        auto monitor = std::make_unique<FakePowerSourceMonitor>();
        powerSource = monitor.get();
        return monitor;
    };
    layers.audioServer = [this] { return audioServer; };
    layers.nowPlaying = [this] { return nowPlaying; };
    layers.powerInhibitors = [this] { return powerInhibitors; };
    layers.camera = [this] { return std::make_shared<FlagCamera>(cameraInUse); };
    layers.memoryPressure = [this] { return memoryPressure; };
    layers.volumeMounts = [this] { return volumeMounts; };
}

TestAppGraph::~TestAppGraph()
{
    // Runs before the members are destroyed, while the fakes the layers point to still exist.
    AppState::resetShared();
}

AppState& TestAppGraph::build()
{
    auto& root = AppState::shared();
    // An existing process monitor marks the services as created, so later calls ignore changes to
    // settings or layers.
    if (!root.processMonitor) {
        if (settings)
            root.useSettings(settings);
        root.createServices(defaults, layers);
    }
    return root;
}

AppState& TestAppGraph::state()
{
    return AppState::shared();
}

} // namespace orvo::test
