/*
 * Turns one attempt at the family lock into a decision to start or not, and words a refusal for
 * the log. run() hands ownerRecord() to the lock and maps each outcome, thrown errors included, to
 * an EditionConflictDecision. The lease and the decision stay in the object, so a blocked process
 * stays blocked even if the holder exits later.
 */
#include "appcore/EditionConflictPreflight.h"

namespace orvo {

namespace {
// Joins several lambdas into one visitor for std::visit. An alternative added to the variant
// without a matching lambda fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

QString holder(const FamilyLockOwnerRecord& record)
{
    return QStringLiteral("%1 (%2, pid %3)")
        .arg(record.bundleIdentifier, QString::fromStdString(rawValue(record.channel)))
        .arg(record.processIdentifier);
}
} // namespace

QString EditionConflictBlockReason::description() const
{
    return std::visit(Overloaded{
                          [](const OtherEditionHoldsFamilyLock& r) { return QStringLiteral("the other edition runs: ") + holder(r.record); },
                          [](const SameEditionHoldsFamilyLock& r) { return QStringLiteral("Orvo is already running: ") + holder(r.record); },
                          [](const UnknownFamilyLockOwner& r) {
                              return QStringLiteral("the lock is held by an unknown owner (%1)").arg(rawValue(r.reason));
                          },
                          [](const FamilyLockUnavailable& r) {
                              return QStringLiteral("the lock cannot be used (%1)").arg(r.reason.description());
                          },
                      },
                      value);
}

// familyLock must not be null: run() calls it without a check.
EditionConflictPreflight::EditionConflictPreflight(DistributionIdentity identity, std::shared_ptr<FamilyLockAcquiring> familyLock,
                                                   std::int32_t processIdentifier, double processStartedAt)
    : identity_(std::move(identity)), familyLock_(std::move(familyLock)), processIdentifier_(processIdentifier),
      processStartedAt_(processStartedAt)
{
}

// Built from fields that do not change after construction, so the record given to the lock and the
// one in the ready decision are equal.
FamilyLockOwnerRecord EditionConflictPreflight::ownerRecord() const
{
    return {identity_.channel, QString::fromStdString(identity_.appBundleIdentifier), processIdentifier_, processStartedAt_};
}

EditionConflictDecision EditionConflictPreflight::run()
{
    if (cachedDecision_)
        return *cachedDecision_;
    using R = EditionConflictBlockReason;
    // Wraps any of the four reasons in a decision, giving the visitor's lambdas the one return
    // type std::visit needs.
    const auto blocked = [](auto reason) { return EditionConflictDecision{R{std::move(reason)}}; };
    EditionConflictDecision decision;
    try {
        const FamilyLockAcquisition outcome = familyLock_->acquire(ownerRecord());
        decision = std::visit(
            Overloaded{
                [&](const FamilyLockAcquisition::Acquired& acquired) {
                    // The outcome dies at the end of the try block. Without this copy the lease
                    // could die with it and give up the lock.
                    acquiredLease_ = acquired.lease;
                    return EditionConflictDecision{ownerRecord()};
                },
                [&](const FamilyLockAcquisition::HeldBy& held) {
                    // The holder's record is believed only if its identifier belongs to a known
                    // edition of the same channel. This comes before the comparison below, which
                    // goes by channel alone and would otherwise name an edition from a
                    // contradictory record.
                    const auto holderIdentity = DistributionIdentity::infer(held.record.bundleIdentifier.toStdString());
                    if (!holderIdentity || holderIdentity->channel != held.record.channel)
                        return blocked(R::UnknownFamilyLockOwner{UnknownFamilyLockOwnerReason::nonCanonicalRecord});
                    if (held.record.channel == identity_.channel)
                        return blocked(R::SameEditionHoldsFamilyLock{held.record});
                    return blocked(R::OtherEditionHoldsFamilyLock{held.record});
                },
                [&](const FamilyLockAcquisition::HeldByUnknown& unknown) { return blocked(R::UnknownFamilyLockOwner{unknown.reason}); },
            },
            outcome.value);
    } catch (const FamilyLockError& error) {
        decision = blocked(R::FamilyLockUnavailable{error.reason});
    } catch (...) {
        // Whatever else is thrown also becomes a refusal, and like the others it is cached, not
        // tried again.
        decision = blocked(R::FamilyLockUnavailable{FamilyLockFailureReason::of(FamilyLockFailureReason::Kind::unspecified)});
    }
    cachedDecision_ = decision;
    return decision;
}

} // namespace orvo
