#pragma once

#include "platform/Observable.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class SceneConfigManager;
class UserSettings;

// What the settings window edits: the user's settings and scenes, or while demo mode is on the
// demo's samples, so a screenshot never shows (and an edit never reaches) the user's own. Read when
// a window's bridges are made; the window is made again when demo mode turns on or off.
Published<std::shared_ptr<UserSettings>>& shownSettings();
SceneConfigManager* shownScenes();

// A restart asked for from the settings window (a new language, a restored backup) opens it again
// where it was: the window's host says how it keeps its place and tab, every restart request of
// the window calls keepSettingsWindowForRestart() before it goes out, and the next start takes the
// tab (once) with takeSettingsWindowToReopen().
void setSettingsWindowRestartKeeper(std::function<void()> keep);
void keepSettingsWindowForRestart();
inline const QString kSettingsWindowReopenKey = QStringLiteral("OrvoSettingsWindowReopenTab");
std::optional<QString> takeSettingsWindowToReopen();

} // namespace orvo
