#include "demo/DemoModeManager.h"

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

} // namespace orvo
