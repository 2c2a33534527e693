#pragma once

#include "lease/AIAppLeaseManager.h"
#include "protection/ProtectionReason.h"
#include "settings/SceneConfig.h"
#include "vocabulary/AppInfo.h"

#include <QString>

#include <optional>

namespace orvo {

class AutoQuitEngine;
class UserSettings;

// Chooses the one badge an application row shows: why the application is kept open right now (an
// AI lease, then the strongest protection reason), else how the user's lists treat it. Pure.
struct AppProtectionBadgeResolver {
    // How prominently the row draws the badge.
    enum class Emphasis { strong, subtle, normal };

    // A standard system colour of the interface, by name, at an opacity.
    struct Color {
        enum class Name { mint, red, purple, blue, pink, green, orange, yellow };
        Name name;
        double opacity = 1.0;
        bool operator==(const Color&) const = default;
    };

    struct BadgeState {
        QString icon; // a symbol name of the icon set
        std::optional<Color> color;
        Emphasis emphasis;
        std::optional<QString> statusTextKey; // string-table keys
        std::optional<QString> helpTextKey;
        bool operator==(const BadgeState&) const = default;
    };

    struct ListFlags {
        bool isSceneWhitelisted = false; // the active scene keeps it running
        bool isInstantTask = false;
        bool isSceneBlacklisted = false; // the active scene quits it
        bool isWhitelisted = false;      // pinned or on the whitelist
        bool isBlacklisted = false;
    };

    // The symbol of the AI badges, the same as the AI-use protection reason's.
    static QString aiSymbolName();

    std::optional<BadgeState> resolve(const ProtectionReasonSet& reasons, std::optional<AIAppLeaseManager::LeaseStatus> leaseStatus,
                                      const ListFlags& flags) const;

    // The flags of a row's application. The lists are searched with the identifier exactly as the
    // record gives it; only the rule lookup falls back to the base identifier.
    static ListFlags listFlags(const AppInfo& app, const QString& bundleIdentifier, const UserSettings& settings,
                               const std::optional<SceneConfig>& activeScene);
    // What a row shows: the engine's published reasons and lease state with the list flags; none
    // for an application without a bundle identifier.
    std::optional<BadgeState> resolve(const AppInfo& app, const AutoQuitEngine& engine, const UserSettings& settings,
                                      const std::optional<SceneConfig>& activeScene) const;
};

} // namespace orvo
