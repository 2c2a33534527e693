#include "settingswindow/ShownSettings.h"

#include "appcore/AppState.h"
#include "demo/DemoModeManager.h"

namespace orvo {

Published<std::shared_ptr<UserSettings>>& shownSettings()
{
    auto& demo = DemoModeManager::shared();
    return demo.isDemoModeActive.get() ? demo.sampleSettings() : AppState::shared().settings;
}

SceneConfigManager* shownScenes()
{
    auto& demo = DemoModeManager::shared();
    return demo.isDemoModeActive.get() ? &demo.sampleScenes() : AppState::shared().sceneManager;
}

} // namespace orvo
