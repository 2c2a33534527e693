#pragma once

#include "platform/Observable.h"

#include <memory>

namespace orvo {

class SceneConfigManager;
class UserSettings;

// What the settings window edits: the user's settings and scenes, or while demo mode is on the
// demo's samples, so a screenshot never shows (and an edit never reaches) the user's own. Read when
// a window's bridges are made; the window is made again when demo mode turns on or off.
Published<std::shared_ptr<UserSettings>>& shownSettings();
SceneConfigManager* shownScenes();

} // namespace orvo
