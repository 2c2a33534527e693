/*
 * Reduces the conflict, onboarding and migration answers to one decision and releases the
 * controlled services the first time nothing blocks. Each update method stores its answer and
 * calls evaluate(), which works from all three stored answers, so they may arrive in any order. A
 * later blocking answer changes the decision but takes no service back. The functions that list
 * the services and turn them into text and back are here too.
 */
#include "appcore/StartupReadinessCoordinator.h"

namespace orvo {

namespace startupControlledService {
const std::vector<StartupControlledService>& allCases()
{
    using S = StartupControlledService;
    // Listed by hand: an enumerator left out here would be missing from allCasesSet(), so
    // evaluate() would not authorize it, and fromRawValue() could not find it.
    static const std::vector<S> cases = {S::processMonitor,   S::autoQuitEngine,  S::globalHotkeys, S::focusConnection,
                                         S::focusListener,    S::aiIPC,           S::permissionRescue, S::updater,
                                         S::helperCheck,      S::hudHotkey,       S::notificationAuthorization,
                                         S::notificationControlHooks};
    return cases;
}

std::set<StartupControlledService> allCasesSet()
{
    return {allCases().begin(), allCases().end()};
}

QString rawValue(StartupControlledService service)
{
    // The names must keep the enum's order: updater has the number 7 and reads names[7].
    static const char* const names[] = {"processMonitor", "autoQuitEngine",   "globalHotkeys", "focusConnection",
                                        "focusListener",  "aiIPC",            "permissionRescue", "updater",
                                        "helperCheck",    "hudHotkey",        "notificationAuthorization",
                                        "notificationControlHooks"};
    return QLatin1String(names[int(service)]);
}

std::optional<StartupControlledService> fromRawValue(const QString& raw)
{
    for (const auto service : allCases())
        if (rawValue(service) == raw)
            return service;
    return std::nullopt;
}
} // namespace startupControlledService

QString StartupBlockReason::description() const
{
    switch (kind) {
    case Kind::editionConflict:
        // The detail is a separate optional field, so a reason that lacks it gives the prefix
        // alone.
        return QStringLiteral("editionConflict: ") + (editionConflict ? editionConflict->description() : QString());
    case Kind::conflictPending:
        return QStringLiteral("conflictPending");
    case Kind::onboardingPending:
        return QStringLiteral("onboardingPending");
    case Kind::migrationDiscovering:
        return QStringLiteral("migrationDiscovering");
    case Kind::migrationPendingUserChoice:
        return QStringLiteral("migrationPendingUserChoice");
    case Kind::migrationFailed:
        return QStringLiteral("migrationFailed");
    case Kind::missingIdentity:
        return QStringLiteral("missingIdentity");
    case Kind::missingDataFolder:
        return QStringLiteral("missingDataFolder");
    }
    // There is no default label above, so a compiler can warn when a new kind has no text.
    return {};
}

StartupReadinessCoordinator::StartupReadinessCoordinator(DistributionChannel, std::shared_ptr<StartupServiceAuthorizing> authorization)
    : authorization_(std::move(authorization))
{
    // The initial answers give conflictPending, so construction itself authorizes nothing.
    evaluate();
}

void StartupReadinessCoordinator::updateConflictReadiness(StartupConflictReadiness conflict)
{
    conflict_ = std::move(conflict);
    evaluate();
}

void StartupReadinessCoordinator::updateOnboarding(OnboardingReadiness onboarding)
{
    onboarding_ = onboarding;
    evaluate();
}

void StartupReadinessCoordinator::updateMigration(MigrationReadiness migration)
{
    migration_ = migration;
    evaluate();
}

void StartupReadinessCoordinator::evaluate()
{
    using K = StartupBlockReason::Kind;
    const auto blocked = [](K kind) { return StartupReadinessDecision::blocked(StartupBlockReason::of(kind)); };
    StartupReadinessDecision next;
    // The first match wins: with the conflict cleared, onboarding pending and the migration
    // failed, the decision is onboardingPending, and migrationFailed appears only once onboarding
    // completes. A migration that is noImportRequired, declined or imported blocks nothing.
    if (const auto* reason = std::get_if<EditionConflictBlockReason>(&conflict_.value))
        next = StartupReadinessDecision::blocked(StartupBlockReason::conflict(*reason));
    else if (std::holds_alternative<StartupConflictReadiness::Pending>(conflict_.value))
        next = blocked(K::conflictPending);
    else if (onboarding_ == OnboardingReadiness::pending)
        next = blocked(K::onboardingPending);
    else if (migration_ == MigrationReadiness::discovering)
        next = blocked(K::migrationDiscovering);
    else if (migration_ == MigrationReadiness::pendingUserChoice)
        next = blocked(K::migrationPendingUserChoice);
    else if (migration_ == MigrationReadiness::failed)
        next = blocked(K::migrationFailed);
    else
        next = StartupReadinessDecision::ready();
    // Stored before the call below, so an authorizer that reads decision() already sees ready.
    decision_ = std::move(next);

    if (decision_.isReady() && !hasAuthorizedStartupServices_) {
        // Set first: an update made from inside the call cannot authorize a second time.
        hasAuthorizedStartupServices_ = true;
        // Without an authorizer the flag stays set all the same, and no later update tries again.
        if (authorization_)
            authorization_->authorizeStartupServices(startupControlledService::allCasesSet());
    }
}

} // namespace orvo
