#include "protection/SmartSuggestionManager.h"

#include "settings/UserSettings.h"

#include <algorithm>

namespace orvo {

SmartSuggestionManager& SmartSuggestionManager::shared()
{
    static SmartSuggestionManager manager;
    return manager;
}

const std::set<QString>& SmartSuggestionManager::supportedBundleIdentifiers()
{
    static const std::set<QString> identifiers{
        QStringLiteral("com.apple.Safari"),
        QStringLiteral("com.google.Chrome"),
        QStringLiteral("com.google.Chrome.canary"),
        QStringLiteral("org.mozilla.firefox"),
        QStringLiteral("company.thebrowser.Browser"),
        QStringLiteral("com.microsoft.edgemac"),
        QStringLiteral("com.brave.Browser"),
        QStringLiteral("com.operasoftware.Opera"),
        QStringLiteral("us.zoom.xos"),
        QStringLiteral("com.microsoft.teams2"),
        QStringLiteral("com.microsoft.teams"),
        QStringLiteral("com.tinyspeck.slackmacgap"),
        QStringLiteral("com.hnc.Discord"),
        QStringLiteral("com.electron.lark"),
        QStringLiteral("com.tencent.xinWeChat"),
        QStringLiteral("org.telegram.desktop"),
        QStringLiteral("com.spotify.client"),
        QStringLiteral("com.apple.Music"),
        QStringLiteral("com.colliderli.iina"),
        QStringLiteral("org.videolan.vlc"),
        QStringLiteral("com.google.Chrome.helper"),
        QStringLiteral("com.getdropbox.dropbox"),
        QStringLiteral("com.microsoft.OneDrive-mac"),
        QStringLiteral("com.google.drivefs"),
        QStringLiteral("com.bittorrent.uTorrent"),
        QStringLiteral("org.qbittorrent.qBittorrent"),
        QStringLiteral("com.folx.Folx3"),
    };
    return identifiers;
}

bool SmartSuggestionManager::isCoveredByScene(const QString& bundleIdentifier, const std::optional<SceneConfig>& activeScene)
{
    if (!activeScene)
        return false;
    const QString base = AppInfo::baseBundleIdentifier(bundleIdentifier);
    const auto contains = [](const std::vector<QString>& list, const QString& key) {
        return std::find(list.begin(), list.end(), key) != list.end();
    };
    return contains(activeScene->whitelistAdditions, bundleIdentifier) || contains(activeScene->whitelistAdditions, base)
        || contains(activeScene->blacklistAdditions, bundleIdentifier) || contains(activeScene->blacklistAdditions, base);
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
