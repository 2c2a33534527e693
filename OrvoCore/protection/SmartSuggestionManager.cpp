#include "protection/SmartSuggestionManager.h"

#include "processes/SmartSuggestionScanning.h"
#include "settings/UserSettings.h"

#include <algorithm>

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

bool SmartSuggestionManager::isCandidateEligible(const AppInfo& app, const UserSettings& settings, const std::optional<SceneConfig>& activeScene)
{
    const std::optional<SceneConfig> scene = settings.enableFocusIntegration.get() ? activeScene : std::nullopt;
    if (!settings.enableSmartGuards.get())
        return false;
    if (!app.bundleIdentifier || app.bundleIdentifier->trimmed().isEmpty())
        return false;
    const QString& id = *app.bundleIdentifier;
    if (app.isSystemApp() || !supportedBundleIdentifiers().count(AppInfo::baseBundleIdentifier(id)))
        return false;
    if (settings.isWhitelisted(id) || settings.isBlacklisted(id) || isCoveredByScene(id, scene))
        return false;
    if (settings.enableInstantTask.get() && settings.isInstantTask(id))
        return false;
    return !settings.config(id).has_value();
}

std::optional<SmartSuggestionKind> SmartSuggestionManager::missingSuggestionKind(const AppInfo& app, ProtectionReason detectedReason,
                                                                                 const UserSettings& settings,
                                                                                 const std::optional<SceneConfig>& activeScene)
{
    std::optional<SceneConfig> scene;
    if (settings.enableFocusIntegration.get())
        scene = activeScene ? activeScene : shared().activeScene;
    if (!app.bundleIdentifier || app.bundleIdentifier->trimmed().isEmpty())
        return std::nullopt;
    std::optional<SmartSuggestionKind> kind;
    switch (detectedReason) {
    case ProtectionReason::audioPlaying:
        kind = SmartSuggestionKind::audioPlayback;
        break;
    case ProtectionReason::videoPlaying:
        kind = SmartSuggestionKind::videoPlayback;
        break;
    case ProtectionReason::downloadInProgress:
        kind = SmartSuggestionKind::download;
        break;
    case ProtectionReason::uploadInProgress:
        kind = SmartSuggestionKind::upload;
        break;
    default:
        return std::nullopt;
    }
    if (!isCandidateEligible(app, settings, scene))
        return std::nullopt;
    return kind;
}

QCoro::Task<bool> SmartSuggestionManager::maybeNotify(AppInfo, SmartSuggestionKind)
{
    co_return false;
}

} // namespace orvo
