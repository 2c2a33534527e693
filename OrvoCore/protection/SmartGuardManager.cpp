/*
 * Turns the live signals of ProtectionDecision into the one protection an application without a
 * rule may be offered. The question goes through playback, download and upload in that order and
 * ends at the first activity for which SmartSuggestionManager grants a kind. The second method
 * tells whether traffic has to be measured for such offers. Both rest on the eligibility test of
 * SmartSuggestionManager, so measuring and offering follow the same conditions.
 */
#include "protection/SmartGuardManager.h"

#include "protection/SmartSuggestionManager.h"
#include "settings/UserSettings.h"

#include <algorithm>

namespace orvo {

QCoro::Task<std::optional<SmartSuggestionKind>> SmartGuardManager::missingProtectionSuggestionKind(AppInfo app)
{
    // The copy keeps these settings alive across the waits below, during which setSettings may
    // install others.
    const std::shared_ptr<UserSettings> current = settings();
    if (!current || !current->enableSmartGuards.get() || !app.bundleIdentifier || app.isSystemApp()
        || !SmartSuggestionManager::supportedBundleIdentifiers().count(AppInfo::baseBundleIdentifier(*app.bundleIdentifier)))
        co_return std::nullopt;
    const QString id = *app.bundleIdentifier;
    const std::optional<AppConfig> config = current->config(id);

    // Playback that earns no kind does not end the question; traffic is asked about next. The kind
    // is judged after the wait, so a rule added meanwhile yields none.
    if (!(config && config->enableAudioGuard && config->enableVideoGuard)) {
        const MediaState state = co_await mediaState(app);
        std::optional<SmartSuggestionKind> kind;
        if (state.kind == MediaState::Kind::playingVideo)
            kind = SmartSuggestionManager::missingSuggestionKind(app, ProtectionReason::videoPlaying, *current);
        else if (state.kind == MediaState::Kind::playingAudio)
            kind = SmartSuggestionManager::missingSuggestionKind(app, ProtectionReason::audioPlaying, *current);
        if (kind)
            co_return kind;
    }
    // The traffic questions go to whatever monitor is installed, the sampler while this
    // application may be offered a suggestion.
    updateNetworkSamplerState();
    // A download is asked about as writing, an upload as reading. A download that earns no kind
    // still lets the upload question run.
    if (!(config && config->enableDownloadGuard) && co_await hasActiveWrite(app, downloadThreshold(config, id)))
        if (const auto kind = SmartSuggestionManager::missingSuggestionKind(app, ProtectionReason::downloadInProgress, *current))
            co_return kind;
    if (!(config && config->enableUploadGuard) && co_await hasActiveRead(app, uploadThreshold(config, id)))
        co_return SmartSuggestionManager::missingSuggestionKind(app, ProtectionReason::uploadInProgress, *current);
    co_return std::nullopt;
}

bool SmartGuardManager::suggestionsWatchTraffic() const
{
    // With the suggestion notifications switched off nothing could be shown, so no traffic is
    // measured for them.
    const std::shared_ptr<UserSettings>& current = settings();
    if (!current || !current->enableSmartGuards.get() || !current->notificationSettings->notifySmartSuggestions)
        return false;
    const std::optional<SceneConfig> scene = SmartSuggestionManager::shared().activeScene;
    return std::any_of(currentApps().begin(), currentApps().end(),
                       [&](const AppInfo& app) { return SmartSuggestionManager::isCandidateEligible(app, *current, scene); });
}

} // namespace orvo
