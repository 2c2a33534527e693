#pragma once

#include "appcore/SceneEntity.h"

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

    // What the desktop says the current filter is: none when no Focus with our filter is on (this
    // desktop keeps no Focus filters of its own, which is the default answer).
    static std::function<std::optional<OrvoFocusFilter>()>& currentFilterQuery();
    // At start-up, before the scene manager connects to the suite: mirrors the current filter into
    // the suite without announcing it.
    static void syncCurrentFilter();
};

} // namespace orvo
