#pragma once

#include "lease/AIAppLeaseManager.h"
#include "support/PendingValue.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace orvo::test {

// Leases by application key, as the test sets them; every batch read is kept. While `pending` is
// set, a batch read waits for the test to resolve it (the answer then comes from `statuses`).
class FakeAIAppLeaseManager final : public AIAppLeaseManager {
public:
    std::map<QString, LeaseStatus> statuses;
    // When each lease's grace ends (none: the reference date).
    std::map<QString, Date> graceEnds;
    std::vector<std::set<QString>> snapshotRequests;
    std::unique_ptr<PendingValue<bool>> pending;
    AutoQuitLeasePreflightOutcome preflight = AutoQuitLeasePreflightOutcome::proceed();

    QCoro::Task<std::map<QString, LeaseSnapshot>> snapshots(std::set<QString> appKeys) override
    {
        snapshotRequests.push_back(appKeys);
        if (pending)
            co_await pending->wait();
        std::map<QString, LeaseSnapshot> result;
        for (const QString& key : appKeys)
            if (const auto it = statuses.find(key); it != statuses.end()) {
                LeaseSnapshot snapshot;
                snapshot.appKey = key;
                snapshot.holderId = QStringLiteral("agent");
                snapshot.status = it->second;
                if (const auto end = graceEnds.find(key); end != graceEnds.end())
                    snapshot.graceExpiresAt = end->second;
                result.emplace(key, snapshot);
            }
        co_return result;
    }

    QCoro::Task<AutoQuitLeasePreflightOutcome> preflightForAutoQuit(QString) override
    {
        AutoQuitLeasePreflightOutcome answer = preflight;
        co_return answer;
    }
};

} // namespace orvo::test
