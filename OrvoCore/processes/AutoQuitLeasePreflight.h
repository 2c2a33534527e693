#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>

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

// What an automatic quit asks of the AI lease service, which is built on top of the process
// monitor. Never fails; runs on the main thread.
class AutoQuitLeasePreflight {
public:
    virtual ~AutoQuitLeasePreflight() = default;
    virtual QCoro::Task<AutoQuitLeasePreflightOutcome> preflightForAutoQuit(QString appKey) = 0;
};

} // namespace orvo
