#include "demo/DemoURLCommands.h"

#include "appcore/AppState.h"
#include "appcore/StatusFileWriter.h"
#include "demo/DemoModeManager.h"

namespace orvo {

bool DemoURLCommands::isDemoModeActive() const { return DemoModeManager::shared().isDemoModeActive.get(); }

void DemoURLCommands::setDemoModeActive(bool active) { DemoModeManager::shared().isDemoModeActive = active; }

void DemoURLCommands::install(AppState& state)
{
    if (state.urlCommandHandler)
        state.urlCommandHandler->demo = std::make_shared<DemoURLCommands>();
    if (state.statusFileWriter)
        state.statusFileWriter->demoModeActive = [] { return DemoModeManager::shared().isDemoModeActive.get(); };
}

} // namespace orvo
