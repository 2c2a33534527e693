#include "demo/DemoModeManager.h"

#include "processes/ProcessMonitor.h"

namespace orvo {

const QString DemoModeManager::stateChangedNotificationName = QStringLiteral("DemoModeStateChanged");

namespace {
DemoModeManager*& installed()
{
    static DemoModeManager* manager = nullptr;
    return manager;
}
} // namespace

DemoModeManager& DemoModeManager::shared()
{
    if (auto* manager = installed())
        return *manager;
    static DemoModeManager builtIn;
    return builtIn;
}

void DemoModeManager::setShared(DemoModeManager* manager)
{
    installed() = manager;
}

DemoCaptureRenderRequest DemoModeManager::issueCaptureRequest(const QUuid& id, DemoScenario scenario)
{
    const auto request = renderCoordinator.issue(id, scenario);
    activeCaptureRequest = request;
    return request;
}

void DemoModeManager::acknowledgeActiveCaptureRequest(DemoCaptureSurface surface)
{
    if (const auto& request = activeCaptureRequest.get())
        renderCoordinator.acknowledge(request->id, surface);
}

void DemoModeManager::driveListing(ProcessMonitor& monitor)
{
    monitor.followDemoMode(stateChangedNotificationName, []() -> std::optional<std::vector<AppInfo>> {
        auto& demo = shared();
        if (!demo.isDemoModeActive.get())
            return std::nullopt;
        return demo.getMockAppsForCurrentScenario();
    });
}

} // namespace orvo
