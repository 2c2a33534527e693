#pragma once

#include "appcore/SceneEntity.h"
#include "platform/freedesktop/DesktopDoNotDisturb.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace orvo {

class SceneConfigManager;

// The Focus filter: ties a scene to the desktop's Focus. Running it stores the chosen scene's name
// in the suite shared with the scene manager and announces the change on the session bus; the
// scene manager then switches.
struct OrvoFocusFilter {
    std::optional<SceneEntity> scene;

    // The scene's name, or no Focus scene; the announcement goes out even when the suite cannot be
    // opened.
    void perform() const;
    // The text shown for the filter: "Activate Orvo: " and the scene's title, or the default title.
    QString displayTitle() const;

    // What the desktop says of the Focus: its do-not-disturb state, or unknown where it keeps none
    // that can be read. Tests replace it.
    static std::function<QCoro::Task<DesktopDoNotDisturb::State>()>& focusStateQuery();
    // The do-not-disturb state the link last saw, in the scene manager's store ("on" or "off").
    static constexpr const char* lastStateKey = "focusLinkDoNotDisturb";

    // Mirrors the desktop's do-not-disturb state into the scenes, after the manager has connected
    // to its suite: do-not-disturb turning on makes the scene linked with it the Focus scene, turning
    // off removes the Focus scene (which ends it when it is active). It acts only while Focus
    // integration is on, and only on a known state that differs from the one last seen (kept in the
    // store, so a change while Orvo was not running counts and an unchanged state never ends a scene
    // the user turned on); the first state ever seen is only remembered. `scenes` is asked again after
    // the read, so a manager gone meanwhile is left alone. Answers false when the desktop was asked
    // and no source of the state answered, true otherwise.
    static QCoro::Task<bool> syncCurrentFilter(std::function<SceneConfigManager*()> scenes, bool focusIntegration);
};

} // namespace orvo
