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
        qCInfo(log::cloudSync, "cloud sync enabled. pulling portable profile before any upload.");
    else
        qCInfo(log::cloudSync, "cloud sync disabled.");
}

void CloudSyncManager::syncUpProfile() {}
void CloudSyncManager::syncUpScenes() {}
void CloudSyncManager::configure(UserSettings*, SceneConfigManager*) {}

} // namespace orvo
