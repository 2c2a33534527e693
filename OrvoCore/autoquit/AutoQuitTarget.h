#pragma once

#include "lease/AIAppLeaseManager.h"
#include "vocabulary/AppInfo.h"
#include "protection/ProtectionReason.h"

#include <QString>

#include <optional>

namespace orvo {

// An application whose idle clock has passed its threshold, with the thresholds it was judged by
// (seconds; the effective one is shorter under memory pressure).
struct AutoQuitTarget {
    AppInfo app;
    QString bundleId;
    double baseThreshold = 0;
    double effectiveThreshold = 0;
};

// How one automatic quit ended.
struct AutoQuitOutcome {
    QString bundleId;
    bool succeeded = false;
};

// The protection state of one application as a pass found it.
struct CandidateProtectionCheck {
    AppInfo app;
    ProtectionReasonSet reasons;
    std::optional<AIAppLeaseManager::LeaseStatus> leaseStatus;
    // Whether the protection decision was asked; when it was, the traffic it judged was measured
    // after this moment (the main scheduler's seconds), whether every measurement answered, and
    // when traffic that keeps the application is to be judged again; with a traffic guard, since
    // when its traffic has been followed without a gap and found quiet.
    bool judged = false;
    double samplesFrom = 0;
    bool trafficMeasured = true;
    std::optional<double> judgeAgainAt;
    bool followsTraffic = false;
    std::optional<double> trafficQuietSince;
};

} // namespace orvo
