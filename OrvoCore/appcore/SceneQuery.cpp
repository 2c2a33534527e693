/*
 * Reads the stored scenes from the shared suite and turns them into entities to choose from. Both
 * entity methods go through loadScenes, which reads again on each call and falls back to the
 * default scenes when the suite, the data or a successful decode is lacking.
 */
#include "appcore/SceneQuery.h"

#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "settings/FocusDistributionBoundary.h"
#include "settings/SceneConfigManager.h"

#include <algorithm>

namespace orvo {

std::vector<SceneConfig> SceneQuery::loadScenes()
{
    const auto suite = UserDefaults::suite(FocusDistributionBoundary::current().suiteName);
    if (!suite)
        return SceneConfig::defaultScenes();
    suite->synchronize();
    const auto data = suite->data(QString::fromLatin1(SceneConfigManager::scenesKey));
    if (!data)
        return SceneConfig::defaultScenes();
    try {
        return SceneConfig::normalizedPersistedScenes(decodeJson<std::vector<SceneConfig>>(parseJson(*data)));
    } catch (const std::exception&) {
        return SceneConfig::defaultScenes();
    }
}

std::vector<SceneEntity> SceneQuery::entities(const std::vector<QUuid>& identifiers)
{
    std::vector<SceneEntity> found;
    // Walks the stored scenes, not the request: with A and B stored, asking for B, A, B gives A,
    // B, and unknown identifiers are left out.
    for (const SceneConfig& scene : loadScenes())
        if (std::find(identifiers.begin(), identifiers.end(), scene.id) != identifiers.end())
            found.push_back(SceneEntity::from(scene));
    return found;
}

std::vector<SceneEntity> SceneQuery::suggestedEntities()
{
    std::vector<SceneEntity> all;
    for (const SceneConfig& scene : loadScenes())
        all.push_back(SceneEntity::from(scene));
    return all;
}

} // namespace orvo
