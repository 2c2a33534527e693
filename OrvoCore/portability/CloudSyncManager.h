#pragma once

#include "platform/Observable.h"

namespace orvo {

class UserSettings;
class SceneConfigManager;

// Settings sync through the cloud key-value store. For now a seam: it keeps the switch and logs,
// and uploads nothing.
class CloudSyncManager : public ObservableObject {
public:
    static CloudSyncManager& shared();

    Published<bool> isSyncEnabled{*this, false};

    void setSyncEnabled(bool enabled);
    void syncUpProfile();
    void syncUpScenes();
    void configure(UserSettings* settings, SceneConfigManager* sceneManager);
};

} // namespace orvo
