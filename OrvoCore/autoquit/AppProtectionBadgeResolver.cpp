/*
 * Turns what is known about one application into at most one badge. The overload taking an
 * application and the engine looks up its protection reasons and lease status by bundle
 * identifier, has listFlags work out its list membership, and passes all three to the other
 * resolve overload. That overload is a chain of early returns, so the order of its tests is the
 * priority between badges. Nothing is kept between calls, so each result depends only on the
 * arguments.
 */
#include "autoquit/AppProtectionBadgeResolver.h"

#include "autoquit/AutoQuitEngine.h"
#include "settings/UserSettings.h"
#include "platform/Ranges.h"

#include <algorithm>

#include <array>
#include <utility>

namespace orvo {

namespace {

using Badge = AppProtectionBadgeResolver::BadgeState;
using Color = AppProtectionBadgeResolver::Color;
using Emphasis = AppProtectionBadgeResolver::Emphasis;
using LeaseStatus = AIAppLeaseManager::LeaseStatus;

// Builds the badges that carry no status or help text key, with the colour at its default full
// opacity.
Badge plain(const char* icon, Color::Name color)
{
    return Badge{QString::fromLatin1(icon), Color{color}, Emphasis::normal, std::nullopt, std::nullopt};
}

} // namespace

QString AppProtectionBadgeResolver::aiSymbolName() { return icon(ProtectionReason::aiInUse); }

std::optional<AppProtectionBadgeResolver::BadgeState> AppProtectionBadgeResolver::resolve(const ProtectionReasonSet& reasons,
                                                                                          std::optional<LeaseStatus> leaseStatus,
                                                                                          const ListFlags& flags) const
{
    // An empty lease status equals neither value, so an application without a lease passes both
    // lease tests and is judged by its reasons.
    if (leaseStatus == LeaseStatus::active)
        return Badge{aiSymbolName(), Color{Color::Name::mint}, Emphasis::strong, QStringLiteral("AI Protection Active Status"),
                     QStringLiteral("AI Protection Active Badge Help")};
    if (leaseStatus == LeaseStatus::grace)
        return Badge{aiSymbolName(), Color{Color::Name::mint, 0.55}, Emphasis::subtle, QStringLiteral("AI Protection Grace Status"),
                     QStringLiteral("AI Protection Grace Badge Help")};

    // The strongest reason decides; its symbol is the reason's own badge symbol.
    static constexpr std::array<std::pair<ProtectionReason, Color::Name>, 7> byReason{{
        {ProtectionReason::microphoneInUse, Color::Name::red},
        {ProtectionReason::cameraInUse, Color::Name::purple},
        {ProtectionReason::videoPlaying, Color::Name::blue},
        {ProtectionReason::audioPlaying, Color::Name::pink},
        {ProtectionReason::downloadInProgress, Color::Name::green},
        {ProtectionReason::uploadInProgress, Color::Name::orange},
        {ProtectionReason::terminalJob, Color::Name::blue},
    }};
    // The table's order decides, not the set's: with both audioPlaying and microphoneInUse
    // present, the red microphone badge wins. The icon is dereferenced unchecked, so any reason
    // added to the table must have one in badgeIcon. A reason absent from the table, such as
    // aiInUse, yields no badge here and leaves the choice to the list flags.
    for (const auto& [reason, color] : byReason)
        if (reasons.count(reason))
            return Badge{*badgeIcon(reason), Color{color}, Emphasis::normal, std::nullopt, std::nullopt};

    // The flags can overlap, so order matters here too: an application on the user's whitelist
    // that the active scene blacklists gets the red octagon, because the scene's flag is tested
    // first.
    if (flags.isSceneWhitelisted)
        return plain("checkmark.shield.fill", Color::Name::blue);
    if (flags.isInstantTask)
        return plain("bolt.fill", Color::Name::yellow);
    if (flags.isSceneBlacklisted)
        return plain("xmark.octagon.fill", Color::Name::red);
    if (flags.isWhitelisted)
        return plain("checkmark.shield.fill", Color::Name::blue);
    if (flags.isBlacklisted)
        return plain("xmark.octagon.fill", Color::Name::red);
    return std::nullopt;
}

AppProtectionBadgeResolver::ListFlags AppProtectionBadgeResolver::listFlags(const AppInfo& app, const QString& bundleIdentifier,
                                                                            const UserSettings& settings,
                                                                            const std::optional<SceneConfig>& activeScene)
{
    const auto rule = settings.config(bundleIdentifier);
    // The flags are gathered independently, with no conflict settled here: a pinned application
    // that is also blacklisted has both set, and resolve then shows the shield. Without an active
    // scene both scene flags are false.
    return ListFlags{
        .isSceneWhitelisted = activeScene && contains(activeScene->whitelistAdditions, bundleIdentifier),
        .isInstantTask = contains(settings.instantTaskApps.get(), bundleIdentifier) || (rule && rule->isInstant),
        .isSceneBlacklisted = activeScene && contains(activeScene->blacklistAdditions, bundleIdentifier),
        .isWhitelisted = app.isPinned || contains(settings.whitelist.get(), bundleIdentifier),
        .isBlacklisted = contains(settings.blacklist.get(), bundleIdentifier),
    };
}

std::optional<AppProtectionBadgeResolver::BadgeState> AppProtectionBadgeResolver::resolve(const AppInfo& app, const AutoQuitEngine& engine,
                                                                                          const UserSettings& settings,
                                                                                          const std::optional<SceneConfig>& activeScene) const
{
    if (!app.bundleIdentifier)
        return std::nullopt;
    const QString& id = *app.bundleIdentifier;
    const auto& reasonsById = engine.protectionReasons.get();
    const auto reasons = reasonsById.find(id);
    const auto& leases = engine.aiLeaseStatusByBundleId.get();
    const auto lease = leases.find(id);
    // An identifier missing from either map is normal: it becomes an empty set or an empty status,
    // and the list flags can still give a badge.
    return resolve(reasons == reasonsById.end() ? ProtectionReasonSet{} : reasons->second,
                   lease == leases.end() ? std::nullopt : std::optional<LeaseStatus>(lease->second),
                   listFlags(app, id, settings, activeScene));
}

} // namespace orvo
