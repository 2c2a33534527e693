#include "portability/CloudSyncManager.h"

#include "platform/Logging.h"

namespace orvo {

CloudSyncManager& CloudSyncManager::shared()
{
    static CloudSyncManager manager;
    return manager;
}

void CloudSyncManager::setSyncEnabled(bool enabled)
{
    isSyncEnabled = enabled;
    if (enabled)
        // Only what happens is logged: no sync folder can be chosen yet, so nothing moves.
        qCInfo(log::cloudSync, "cloud sync enabled; no sync folder is available yet, so nothing is pulled or uploaded.");
    else
        qCInfo(log::cloudSync, "cloud sync disabled.");
}

void CloudSyncManager::syncUpProfile() {}
void CloudSyncManager::syncUpScenes() {}
void CloudSyncManager::configure(UserSettings*, SceneConfigManager*) {}

} // namespace orvo
