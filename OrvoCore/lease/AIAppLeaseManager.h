#pragma once

#include "platform/Date.h"
#include "processes/AutoQuitLeasePreflight.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace orvo {

// Leases that AI agents hold on applications. Until the lease service exists no application is
// leased, so every automatic quit may proceed.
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

    virtual ~AIAppLeaseManager() = default;

    // The lease of every given application key that has one, read in one go. Never fails.
    virtual QCoro::Task<std::map<QString, LeaseSnapshot>> snapshots(std::set<QString> appKeys);

    // Never fails. Runs on the main thread.
    QCoro::Task<AutoQuitLeasePreflightOutcome> preflightForAutoQuit(QString appKey) override;
};

} // namespace orvo
