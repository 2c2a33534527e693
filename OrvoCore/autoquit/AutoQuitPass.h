#pragma once

#include "autoquit/AutoQuitTarget.h"
#include "autoquit/BlockedActivityHistoryGate.h"
#include "lease/AIAppLeaseManager.h"
#include "vocabulary/AppInfo.h"
#include "protection/ProtectionReason.h"
#include "settings/SettingsEnums.h"

#include <QString>

#include <map>
#include <set>
#include <vector>

namespace orvo {

// What a full pass hands to the per-application decision.
struct AutoQuitPassInputs {
    // One per bundle identifier: every application whose protection state is refreshed.
    std::vector<AppInfo> candidates;
    // Those that passed the pass's quit filter; only these gain a clock, are quit or leave history.
    std::set<QString> quitCandidateIds;
    // Those whose rule switches on a guard, so the protection decision is asked.
    std::set<QString> protectionCheckIds;
    std::map<QString, AIAppLeaseManager::LeaseSnapshot> leaseSnapshots;
    std::vector<QString> sceneQuitList;
    DefaultAppPolicy defaultPolicy = DefaultAppPolicy::checkAndQuit;
};

// What the decision leaves for the pass to publish and act on.
struct AutoQuitPassOutputs {
    std::map<QString, AIAppLeaseManager::LeaseStatus> leaseStatusByBundleId;
    std::set<QString> protectedIds;
    std::map<QString, ProtectionReasonSet> reasonsByBundleId;
    std::set<BlockedActivityHistoryGate::Key> blockedKeys;
    std::vector<AutoQuitTarget> targets;
    // When a quit candidate that traffic keeps is to be judged again (its hold ends with nothing
    // to tell of it), in the main scheduler's seconds.
    std::map<QString, double> judgeAgainAt;
};

} // namespace orvo
