#pragma once

#include "lease/AIAppLeaseListEntry.h"
#include "lease/AIAppLeaseReplyResult.h"
#include "lease/AIAppLeaseResponse.h"
#include "lease/AutoQuitLeaseDecision.h"
#include "platform/Date.h"
#include "platform/RawEnum.h"
#include "platform/Signal.h"
#include "processes/AutoQuitLeasePreflight.h"
#include "vocabulary/ActivityHistoryEvent.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace orvo {

// Leases that AI agents hold on applications (one per application at most), their renewal and
// end, and the one question asked of a holder before its expired lease lets the application be
// quit automatically. Lives on the main thread; every operation runs to completion without
// waiting, so each sees and leaves the tables consistent. Refusals are response codes, never
// errors. Time comes from the clock handed in.
class AIAppLeaseManager : public AutoQuitLeasePreflight {
public:
    // One application's lease, judged at the moment it is read.
    enum class LeaseStatus { active, grace, expired };

    struct LeaseSnapshot {
        QString appKey;
        QString holderId;
        Date leaseExpiresAt;
        Date graceExpiresAt;
        Date lastHeartbeatAt;
        std::optional<Date> lastCloseCheckAt;
        LeaseStatus status = LeaseStatus::expired;
        std::int64_t effectiveLeaseSeconds = 0;

        bool operator==(const LeaseSnapshot&) const = default;
    };

    using Clock = std::function<Date()>;
    // Lease events go here, delivered after the operation that caused them has returned.
    using ActivityHistoryRecorder = std::function<void(const ActivityHistoryEvent&)>;

    // Without a clock, the main scheduler's wall clock.
    explicit AIAppLeaseManager(Clock now = {});
    ~AIAppLeaseManager() override = default;

    void setActivityHistoryRecorder(ActivityHistoryRecorder recorder);

    AIAppLeaseResponse beginLease(const QString& appKey, const QString& holderId, std::int64_t requestedLeaseSeconds);
    AIAppLeaseResponse renewLease(const QString& appKey, const QString& holderId, std::int64_t requestedLeaseSeconds);
    AIAppLeaseResponse endLease(const QString& appKey, const QString& holderId);
    std::optional<AIAppCloseCheckRequest> closeCheckRequestIfNeeded(const QString& appKey);
    AIAppLeaseResponse applyCloseCheckReply(const QString& requestId, const QString& holderId, const QString& appKey,
                                            std::optional<AIAppLeaseReplyResult> result, std::optional<std::int64_t> leaseSeconds);
    AutoQuitLeaseDecision consumeAutoQuitDecision(const QString& appKey);
    // The preflight's decision, taken at once (the quit path awaits preflightForAutoQuit).
    AutoQuitLeasePreflightOutcome decidePreflight(const QString& appKey);
    std::optional<LeaseSnapshot> snapshot(const QString& appKey) const;
    std::map<QString, LeaseSnapshot> snapshotsNow(const std::set<QString>& appKeys) const;
    // The active and grace leases by app key.
    std::map<QString, AIAppLeaseListEntry> activeLeases() const;
    // Whether any lease of the holder is still kept: protecting, or expired but kept for the close
    // check that may still be sent to the holder.
    bool holdsLease(const QString& holderId) const;

    // The quit path's and the engine's entries. Never fail.
    QCoro::Task<AutoQuitLeasePreflightOutcome> preflightForAutoQuit(QString appKey) override;
    virtual QCoro::Task<std::map<QString, LeaseSnapshot>> snapshots(std::set<QString> appKeys);

    // The lease end as "lease.list" and the status file write it: ISO 8601, UTC, whole seconds, "Z".
    static QString internetDateTime(Date date);

    // A holder ended its lease, or allowed its application to close: the application's protection
    // may have ended. Emitted once the tables are consistent. (A lease that runs out tells nothing:
    // its end is in its snapshot.)
    Signal<const QString&> leaseEnded;

private:
    // A lease as kept: the snapshot's fields, its status judged only when it is read.
    using LeaseRecord = LeaseSnapshot;
    struct PendingCloseCheck {
        AIAppCloseCheckRequest request;
        Date expiresAt;
    };

    static LeaseStatus statusAt(const LeaseRecord& record, Date t);
    static bool protects(LeaseStatus status) { return status != LeaseStatus::expired; }
    static LeaseSnapshot makeSnapshot(const LeaseRecord& record, Date t);
    void grant(const QString& appKey, const QString& holderId, std::int64_t requestedLeaseSeconds, LeaseRecord& record);
    void pruneExpiredCloseChecks();
    void pruneExpiredLeases();
    void removePendingCloseCheck(const QString& requestId);
    void record(const char* message, const char* details, const QString& appKey, ActivityHistoryEvent::Action action,
                ActivityHistoryEvent::Outcome outcome, ActivityHistoryEvent::ReasonCode reasonCode);

    Clock now_;
    // Keyed by the canonical form of the app key (and of the request id).
    QHash<QString, LeaseRecord> leases_;
    QHash<QString, PendingCloseCheck> pendingCloseChecks_;
    QHash<QString, QString> closeCheckRequestIdByApp_;
    QHash<QString, AutoQuitLeaseDecision> autoQuitDecisions_;
    ActivityHistoryRecorder activityHistoryRecorder_;
};

template <>
struct RawEnumTraits<AIAppLeaseManager::LeaseStatus> {
    using E = AIAppLeaseManager::LeaseStatus;
    static constexpr std::array<std::pair<E, std::string_view>, 3> cases{{
        {E::active, "active"},
        {E::grace, "grace"},
        {E::expired, "expired"},
    }};
};

} // namespace orvo
