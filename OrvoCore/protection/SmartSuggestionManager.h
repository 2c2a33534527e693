#pragma once

#include "platform/Date.h"
#include "protection/ProtectionReason.h"
#include "protection/SmartGuardSuggestion.h"
#include "protection/SmartSuggestionNotificationManaging.h"
#include "protection/SmartSuggestionNotifying.h"
#include "protection/SmartSuggestionPromptStoring.h"
#include "settings/SceneConfig.h"
#include "vocabulary/AppInfo.h"
#include "vocabulary/SmartSuggestionKind.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace orvo {

class UserSettings;

// Offers, in a notification, to protect a supported application without a rule that is seen
// downloading, uploading or playing media, at most once per application and kind in 14 days; an
// accepted offer becomes a rule with the matching guard. Main thread only.
class SmartSuggestionManager {
public:
    // Least time between two offers of one kind to one application.
    static constexpr double promptInterval = 1'209'600.0;

    // No notifier: the shared notification notifier. No notification center: the desktop's.
    // No clock: the main scheduler's wall clock.
    SmartSuggestionManager(std::shared_ptr<UserSettings> settings, std::shared_ptr<SmartSuggestionNotifying> notifier,
                           SmartSuggestionPromptStoring& promptStore,
                           std::shared_ptr<SmartSuggestionNotificationManaging> notificationCenter = nullptr,
                           std::optional<SceneConfig> activeScene = std::nullopt, std::function<Date()> now = {});
    ~SmartSuggestionManager();
    SmartSuggestionManager(const SmartSuggestionManager&) = delete;
    SmartSuggestionManager& operator=(const SmartSuggestionManager&) = delete;

    static SmartSuggestionManager& shared();

    // Set by the root object; until then nothing is offered or applied.
    std::shared_ptr<UserSettings> settings;
    // The scene the suggestion scan hands to the candidate test; set by the root object.
    std::optional<SceneConfig> activeScene;

    // Held weakly: once it is gone, nothing can be shown and nothing is offered.
    void setNotifier(const std::shared_ptr<SmartSuggestionNotifying>& notifier) { notifier_ = notifier; }

    // The only applications (by base bundle identifier) that can be offered a suggestion.
    static const std::set<QString>& supportedBundleIdentifiers();
    static bool isSupportedApp(const AppInfo& app);

    // Whether the scene's keep-running or quit additions name the identifier or its base
    // identifier; false without a scene.
    static bool isCoveredByScene(const QString& bundleIdentifier, const std::optional<SceneConfig>& activeScene);

    // Whether the application may be offered a suggestion at all: smart guards on, a supported,
    // non-system application without a rule, on no list, in no scene addition (the scene counts
    // only while Focus integration is on) and not an instant task.
    static bool isCandidateEligible(const AppInfo& app, const UserSettings& settings, const std::optional<SceneConfig>& activeScene);
    static bool isSuggestionEligible(const AppInfo& app, std::optional<SmartSuggestionKind> kind, const UserSettings& settings,
                                     const std::optional<SceneConfig>& activeScene);
    // The suggestion for an observed reason (playback or traffic), when the application may be
    // offered one. Without a scene given, the shared manager's active scene counts.
    static std::optional<SmartSuggestionKind> missingSuggestionKind(const AppInfo& app, ProtectionReason detectedReason,
                                                                    const UserSettings& settings,
                                                                    const std::optional<SceneConfig>& activeScene = std::nullopt);

    // The upload threshold the suggestion scan asks with, which an accepted upload rule keeps so the
    // guard works also where no default threshold applies.
    static std::uint64_t suggestionUploadThreshold(const QString& bundleIdentifier);

    // "bundle identifier#kind".
    static QString promptKey(const QString& bundleIdentifier, SmartSuggestionKind kind);

    // True exactly when a suggestion notification was offered: the notification service accepted
    // it, and only then is its date stored.
    QCoro::Task<bool> maybeNotify(AppInfo app, SmartSuggestionKind kind);

    SmartSuggestionApplyResult applySuggestionResult(const QString& bundleIdentifier, const QString& appName, SmartSuggestionKind kind);
    bool applySuggestion(const QString& bundleIdentifier, const QString& appName, SmartSuggestionKind kind)
    {
        return applySuggestionResult(bundleIdentifier, appName, kind) == SmartSuggestionApplyResult::applied;
    }
    // From a notification's user info: "bundleId", "appName" and "suggestionKind", all strings.
    SmartSuggestionApplyResult applySuggestionResult(const QVariantMap& userInfo);
    bool applySuggestion(const QVariantMap& userInfo) { return applySuggestionResult(userInfo) == SmartSuggestionApplyResult::applied; }

    void removeSuggestionNotifications(const QString& bundleIdentifier, SmartSuggestionKind kind);

private:
    std::weak_ptr<SmartSuggestionNotifying> notifier_;
    SmartSuggestionPromptStoring& promptStore_;
    std::shared_ptr<SmartSuggestionNotificationManaging> notificationCenter_;
    std::function<Date()> now_;
    // Offers waiting for the notification service; a second offer of one of them is refused.
    std::set<QString> offering_;
    std::shared_ptr<SmartSuggestionManager*> self_ = std::make_shared<SmartSuggestionManager*>(this);
};

} // namespace orvo
