/*
 * Chooses between the demo's samples and the user's own data afresh on each call, and carries the
 * settings window over a restart with a replaceable callback and one stored default.
 */
#include "settingswindow/ShownSettings.h"

#include "appcore/AppState.h"
#include "demo/DemoModeManager.h"
#include "platform/UserDefaults.h"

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

namespace {

std::function<void()>& restartKeeper()
{
    static std::function<void()> keep;
    return keep;
}

} // namespace

void setSettingsWindowRestartKeeper(std::function<void()> keep) { restartKeeper() = std::move(keep); }

void keepSettingsWindowForRestart()
{
    // Empty until a keeper is set, and calling an empty std::function would throw.
    if (restartKeeper())
        restartKeeper()();
}

std::optional<QString> takeSettingsWindowToReopen()
{
    const auto defaults = UserDefaults::standard();
    if (!defaults)
        return std::nullopt;
    auto tab = defaults->string(kSettingsWindowReopenKey);
    // Tests presence, not content: a stored empty string is removed and returned too.
    if (tab)
        defaults->remove(kSettingsWindowReopenKey);
    return tab;
}

} // namespace orvo
