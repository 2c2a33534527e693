#pragma once

#include "appcore/EditionConflictDecision.h"

#include <memory>
#include <optional>

namespace orvo {

// Takes the family lock once at launch and says whether this process may run. Keeping the
// preflight keeps the lock.
class EditionConflictPreflight final {
public:
    EditionConflictPreflight(DistributionIdentity identity, std::shared_ptr<FamilyLockAcquiring> familyLock,
                             std::int32_t processIdentifier, double processStartedAt);

    FamilyLockOwnerRecord ownerRecord() const;
    // The first call decides; later calls answer the same without touching the lock. Never throws.
    EditionConflictDecision run();
    bool holdsFamilyLock() const { return acquiredLease_ != nullptr; }

    const DistributionIdentity& identity() const { return identity_; }

private:
    DistributionIdentity identity_;
    std::shared_ptr<FamilyLockAcquiring> familyLock_;
    std::int32_t processIdentifier_;
    double processStartedAt_;
    std::shared_ptr<FamilyLockLease> acquiredLease_;
    std::optional<EditionConflictDecision> cachedDecision_;
};

} // namespace orvo
