#pragma once

#include "appcore/SceneEntity.h"

#include <QUuid>

#include <vector>

namespace orvo {

// The scenes offered to the Focus filter, read afresh from the suite shared with it (never from the
// running scene manager), so they can be answered before the interface is up.
struct SceneQuery {
    // The stored scenes, normalised; the default set when nothing readable is stored.
    static std::vector<SceneConfig> loadScenes();
    // The stored scenes whose identifier was asked for, in stored order, each once.
    static std::vector<SceneEntity> entities(const std::vector<QUuid>& identifiers);
    static std::vector<SceneEntity> suggestedEntities();
};

} // namespace orvo
