#pragma once

#include "vocabulary/AppInfo.h"
#include "vocabulary/SmartSuggestionKind.h"
#include "protection/ProtectionReason.h"
#include "settings/SceneConfig.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <set>

namespace orvo {

class UserSettings;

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

    // Whether the application may be offered a suggestion at all: smart guards on, a supported,
    // non-system application without a rule, on no list, in no scene addition (the scene counts
    // only while Focus integration is on) and not an instant task.
    static bool isCandidateEligible(const AppInfo& app, const UserSettings& settings, const std::optional<SceneConfig>& activeScene);
    // The suggestion for an observed reason (playback or traffic), when the application may be
    // offered one. Without a scene given, the shared manager's active scene counts.
    static std::optional<SmartSuggestionKind> missingSuggestionKind(const AppInfo& app, ProtectionReason detectedReason,
                                                                    const UserSettings& settings,
                                                                    const std::optional<SceneConfig>& activeScene = std::nullopt);

    // True exactly when a suggestion notification was offered. Asynchronous: an offer counts only
    // once the notification service has accepted it.
    QCoro::Task<bool> maybeNotify(AppInfo app, SmartSuggestionKind kind);

private:
    SmartSuggestionManager() = default;
};

} // namespace orvo
