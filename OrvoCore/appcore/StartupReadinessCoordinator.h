#pragma once

#include "appcore/EditionConflictDecision.h"
#include "appcore/StartupControlledService.h"

#include <memory>
#include <variant>

namespace orvo {

// The single-instance answer: blocked(reason), not yet known, or this process holds the lock.
struct StartupConflictReadiness {
    struct Pending {
        bool operator==(const Pending&) const = default;
    };
    struct Cleared {
        bool operator==(const Cleared&) const = default;
    };
    std::variant<Pending, EditionConflictBlockReason, Cleared> value;

    static StartupConflictReadiness pending() { return {Pending{}}; }
    static StartupConflictReadiness cleared() { return {Cleared{}}; }
    static StartupConflictReadiness blocked(EditionConflictBlockReason reason) { return {std::move(reason)}; }
    bool operator==(const StartupConflictReadiness&) const = default;
};

enum class OnboardingReadiness { pending, completed };
enum class MigrationReadiness { discovering, noImportRequired, pendingUserChoice, declined, imported, failed };

struct StartupReadinessState {
    StartupConflictReadiness conflict;
    OnboardingReadiness onboarding;
    MigrationReadiness migration;
    bool operator==(const StartupReadinessState&) const = default;
};

// Why start-up is held back.
struct StartupBlockReason {
    // missingIdentity and missingDataFolder stop a launch before the lock is tried; the coordinator
    // itself never decides them.
    enum class Kind {
        editionConflict,
        conflictPending,
        onboardingPending,
        migrationDiscovering,
        migrationPendingUserChoice,
        migrationFailed,
        missingIdentity,
        missingDataFolder,
    };
    Kind kind = Kind::conflictPending;
    std::optional<EditionConflictBlockReason> editionConflict; // with Kind::editionConflict only

    static StartupBlockReason of(Kind k) { return {k, std::nullopt}; }
    static StartupBlockReason conflict(EditionConflictBlockReason reason) { return {Kind::editionConflict, std::move(reason)}; }
    QString description() const;
    bool operator==(const StartupBlockReason&) const = default;
};

struct StartupReadinessDecision {
    std::optional<StartupBlockReason> blockReason; // none: ready
    bool isReady() const { return !blockReason; }
    static StartupReadinessDecision ready() { return {}; }
    static StartupReadinessDecision blocked(StartupBlockReason reason) { return {std::move(reason)}; }
    bool operator==(const StartupReadinessDecision&) const = default;
};

// Keeps the three answers that start-up waits for, recomputes one decision after every change
// and, the first time it is ready, authorizes every controlled service in one call. Never withdraws.
class StartupReadinessCoordinator final {
public:
    StartupReadinessCoordinator(DistributionChannel channel, std::shared_ptr<StartupServiceAuthorizing> authorization);

    void updateConflictReadiness(StartupConflictReadiness conflict);
    void updateOnboarding(OnboardingReadiness onboarding);
    void updateMigration(MigrationReadiness migration);

    StartupReadinessState state() const { return {conflict_, onboarding_, migration_}; }
    const StartupReadinessDecision& decision() const { return decision_; }
    bool hasAuthorizedStartupServices() const { return hasAuthorizedStartupServices_; }

private:
    void evaluate();

    std::shared_ptr<StartupServiceAuthorizing> authorization_;
    StartupConflictReadiness conflict_ = StartupConflictReadiness::pending();
    OnboardingReadiness onboarding_ = OnboardingReadiness::pending;
    MigrationReadiness migration_ = MigrationReadiness::discovering;
    StartupReadinessDecision decision_ = StartupReadinessDecision::blocked(StartupBlockReason::of(StartupBlockReason::Kind::conflictPending));
    bool hasAuthorizedStartupServices_ = false;
};

} // namespace orvo
