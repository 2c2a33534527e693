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
