#pragma once

#include "platform/Date.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace orvo {

// The question sent to the AI agent that holds an expired lease before its application is quit.
struct AIAppCloseCheckRequest {
    QString requestId;   // a new UUID's text form
    QString appKey;      // the bundle identifier
    QString holderId;    // the lease holder
    std::int64_t timeoutSeconds = 3;

    bool operator==(const AIAppCloseCheckRequest&) const = default;
};

// The lease manager's answer to an automatic quit.
class AutoQuitLeasePreflightOutcome {
public:
    enum class Case { issueCloseCheck, proceed, blockActiveLease, waitingForCloseCheck, blockLeaseExtended };

    static AutoQuitLeasePreflightOutcome issueCloseCheck(AIAppCloseCheckRequest request)
    {
        return AutoQuitLeasePreflightOutcome(Case::issueCloseCheck, std::move(request));
    }
    static AutoQuitLeasePreflightOutcome proceed() { return AutoQuitLeasePreflightOutcome(Case::proceed); }
    static AutoQuitLeasePreflightOutcome blockActiveLease() { return AutoQuitLeasePreflightOutcome(Case::blockActiveLease); }
    static AutoQuitLeasePreflightOutcome waitingForCloseCheck() { return AutoQuitLeasePreflightOutcome(Case::waitingForCloseCheck); }
    static AutoQuitLeasePreflightOutcome blockLeaseExtended() { return AutoQuitLeasePreflightOutcome(Case::blockLeaseExtended); }

    Case kind() const { return case_; }
    // Present exactly for issueCloseCheck.
    const std::optional<AIAppCloseCheckRequest>& closeCheckRequest() const { return request_; }

    bool operator==(const AutoQuitLeasePreflightOutcome&) const = default;

private:
    explicit AutoQuitLeasePreflightOutcome(Case c, std::optional<AIAppCloseCheckRequest> request = std::nullopt)
        : case_(c), request_(std::move(request)) {}

    Case case_;
    std::optional<AIAppCloseCheckRequest> request_;
};

// Leases that AI agents hold on applications. Until the lease service exists no application is
// leased, so every automatic quit may proceed.
class AIAppLeaseManager {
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
    virtual QCoro::Task<AutoQuitLeasePreflightOutcome> preflightForAutoQuit(QString appKey);
};

} // namespace orvo
