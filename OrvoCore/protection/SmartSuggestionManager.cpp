#include "protection/SmartSuggestionManager.h"

#include "processes/SmartSuggestionScanning.h"

namespace orvo {

SmartSuggestionManager& SmartSuggestionManager::shared()
{
    static SmartSuggestionManager manager;
    return manager;
}

const std::set<QString>& SmartSuggestionManager::supportedBundleIdentifiers() { return smartSuggestions::supportedBundleIdentifiers(); }

bool SmartSuggestionManager::isCoveredByScene(const QString& bundleIdentifier, const std::optional<SceneConfig>& activeScene)
{
    return smartSuggestions::isCoveredByScene(bundleIdentifier, activeScene);
}

QCoro::Task<bool> SmartSuggestionManager::maybeNotify(AppInfo, SmartSuggestionKind)
{
    co_return false;
}

} // namespace orvo
