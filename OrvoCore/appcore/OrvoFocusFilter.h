#pragma once

#include "appcore/SceneEntity.h"
#include "platform/freedesktop/DesktopDoNotDisturb.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace orvo {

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
    // At start-up, before the scene manager connects to the suite: mirrors the Focus into the suite
    // without announcing it. A Focus that is off removes the Focus scene; one that is on keeps the
    // scene chosen for it; an unknown state changes nothing, so a scene set through the bus stays.
    static QCoro::Task<void> syncCurrentFilter();
};

} // namespace orvo
