/*
 * Checks the gate that holds back the startup services until three questions are settled: edition
 * conflict, onboarding and migration. Each update changes one answer, after which the
 * coordinator's decision is either ready or names the first open question. The first time it
 * becomes ready, it hands the services to an authorizer, here a recorder. A later failure changes
 * the decision but does not take the authorization back.
 */
#include "appcore/StartupReadinessCoordinator.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using K = StartupBlockReason::Kind;

// Stands in for the real authorizer and keeps the service set of each call. The call is recorded
// before the hook runs, so a nested authorization started from the hook would show up as another
// entry.
struct RecordingAuthorizer : StartupServiceAuthorizing {
    std::vector<std::set<StartupControlledService>> calls;
    std::function<void()> during;
    void authorizeStartupServices(const std::set<StartupControlledService>& services) override
    {
        calls.push_back(services);
        if (during)
            during();
    }
};

// A block reason with a detail inside, used to check that the detail reaches the decision and is
// not reduced to its kind.
const EditionConflictBlockReason kHeld{EditionConflictBlockReason::UnknownFamilyLockOwner{UnknownFamilyLockOwnerReason::corruptRecord}};

class StartupReadinessCoordinatorTest : public ::testing::Test {
protected:
    // Has to be declared before the coordinator, whose initializer uses it.
    std::shared_ptr<RecordingAuthorizer> authorizer = std::make_shared<RecordingAuthorizer>();
    StartupReadinessCoordinator coordinator{DistributionChannel::direct, authorizer};

    // Gives an empty result when nothing blocks, so a test can compare the kind without first
    // checking for a reason.
    std::optional<K> blockKind() const
    {
        const auto& d = coordinator.decision();
        return d.blockReason ? std::optional(d.blockReason->kind) : std::nullopt;
    }
};

TEST_F(StartupReadinessCoordinatorTest, AFreshCoordinatorWaitsForTheLock)
{
    EXPECT_EQ(blockKind(), K::conflictPending);
    EXPECT_EQ(coordinator.state(),
              (StartupReadinessState{StartupConflictReadiness::pending(), OnboardingReadiness::pending, MigrationReadiness::discovering}));
    EXPECT_FALSE(coordinator.hasAuthorizedStartupServices());
    EXPECT_TRUE(authorizer->calls.empty());
}

TEST_F(StartupReadinessCoordinatorTest, TheFirstUnsettledQuestionInOrderIsTheReason)
{
    struct Case {
        StartupConflictReadiness conflict;
        OnboardingReadiness onboarding;
        MigrationReadiness migration;
        std::optional<K> expected;
    };
    using M = MigrationReadiness;
    const auto cleared = StartupConflictReadiness::cleared();
    const auto done = OnboardingReadiness::completed;
    // The second row leaves both onboarding and migration open and expects onboarding, which comes
    // first. The first row has the later two settled, so a conflict blocks by itself.
    const Case cases[] = {
        {StartupConflictReadiness::blocked(kHeld), done, M::imported, K::editionConflict},
        {cleared, OnboardingReadiness::pending, M::discovering, K::onboardingPending},
        {cleared, done, M::discovering, K::migrationDiscovering},
        {cleared, done, M::pendingUserChoice, K::migrationPendingUserChoice},
        {cleared, done, M::failed, K::migrationFailed},
    };
    for (const Case& c : cases) {
        StartupReadinessCoordinator fresh(DistributionChannel::zevare, authorizer);
        // The answers arrive in the reverse of the order in which they are judged. The reason must
        // depend on the answers held, not on which came last.
        fresh.updateMigration(c.migration);
        fresh.updateOnboarding(c.onboarding);
        fresh.updateConflictReadiness(c.conflict);
        ASSERT_TRUE(fresh.decision().blockReason);
        EXPECT_EQ(fresh.decision().blockReason->kind, *c.expected);
    }
    StartupReadinessCoordinator held(DistributionChannel::direct, authorizer);
    held.updateConflictReadiness(StartupConflictReadiness::blocked(kHeld));
    EXPECT_EQ(held.decision().blockReason->editionConflict, kHeld);
    // The coordinators above share this authorizer, so one check covers every blocked case.
    EXPECT_TRUE(authorizer->calls.empty());
}

TEST_F(StartupReadinessCoordinatorTest, ReadyAuthorizesEveryServiceOnceAndNeverWithdraws)
{
    coordinator.updateConflictReadiness(StartupConflictReadiness::cleared());
    coordinator.updateOnboarding(OnboardingReadiness::completed);
    // Reentrant updates from inside the authorization cannot authorize again.
    authorizer->during = [&] { coordinator.updateMigration(MigrationReadiness::imported); };
    // Declining the import settles the question just as importing does, so this third answer makes
    // the coordinator ready.
    coordinator.updateMigration(MigrationReadiness::declined);
    EXPECT_TRUE(coordinator.decision().isReady());
    ASSERT_EQ(authorizer->calls.size(), 1u);
    EXPECT_EQ(authorizer->calls[0].size(), 12u);
    EXPECT_EQ(authorizer->calls[0], startupControlledService::allCasesSet());

    // The decision goes back to blocked while the authorization stands. Callers therefore have to
    // keep the two apart: one tells the present state, the other what was already allowed.
    coordinator.updateMigration(MigrationReadiness::failed);
    EXPECT_EQ(blockKind(), K::migrationFailed);
    EXPECT_TRUE(coordinator.hasAuthorizedStartupServices());
    coordinator.updateMigration(MigrationReadiness::imported);
    // Becoming ready a second time, and repeating the same answer, must both leave the count of
    // calls at one.
    coordinator.updateMigration(MigrationReadiness::imported);
    EXPECT_TRUE(coordinator.decision().isReady());
    EXPECT_EQ(authorizer->calls.size(), 1u);
}

TEST(StartupControlledServiceTest, RawValuesAreTheNamesInOrder)
{
    const auto& all = startupControlledService::allCases();
    // The count is fixed here and in the authorization test, so adding or removing a service means
    // changing both.
    ASSERT_EQ(all.size(), 12u);
    EXPECT_EQ(startupControlledService::rawValue(all.front()), QStringLiteral("processMonitor"));
    EXPECT_EQ(startupControlledService::rawValue(all.back()), QStringLiteral("notificationControlHooks"));
    // Going to the name and back must return the same service. Two services sharing a name would
    // fail here, since a name can lead back to only one of them. An unknown name gives an empty
    // result.
    for (const auto service : all)
        EXPECT_EQ(startupControlledService::fromRawValue(startupControlledService::rawValue(service)), service);
    EXPECT_EQ(startupControlledService::fromRawValue(QStringLiteral("AIIPC")), std::nullopt);
}

} // namespace
} // namespace orvo
