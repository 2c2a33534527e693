#pragma once

#include "vocabulary/AppInfo.h"
#include "vocabulary/SmartSuggestionKind.h"
#include "settings/SceneConfig.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <set>

namespace orvo {

// Offers protections for what applications are seen doing. For now it offers nothing.
class SmartSuggestionManager {
public:
    static SmartSuggestionManager& shared();

    // The scene the suggestion scan hands to the candidate test; set by the root object.
    std::optional<SceneConfig> activeScene;

    // The only applications (by base bundle identifier) that can be offered a suggestion.
    static const std::set<QString>& supportedBundleIdentifiers();

    // Whether the scene's keep-running or quit additions name the identifier or its base
    // identifier; false without a scene.
    static bool isCoveredByScene(const QString& bundleIdentifier, const std::optional<SceneConfig>& activeScene);

    // True exactly when a suggestion notification was offered. Asynchronous: an offer counts only
    // once the notification service has accepted it.
    QCoro::Task<bool> maybeNotify(AppInfo app, SmartSuggestionKind kind);

private:
    SmartSuggestionManager() = default;
};

} // namespace orvo
