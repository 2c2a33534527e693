#pragma once

#include "vocabulary/ActivityHistoryEvent.h"

#include <QString>

#include <set>
#include <tuple>

namespace orvo {

// The (application, reason) pairs whose "quit was not made" history event has been recorded, so a
// block that lasts over many passes is recorded once.
struct BlockedActivityHistoryGate {
    struct Key {
        QString bundleId;
        ActivityHistoryEvent::ReasonCode reasonCode;

        bool operator==(const Key&) const = default;
        bool operator<(const Key& other) const
        {
            return std::tie(bundleId, reasonCode) < std::tie(other.bundleId, other.reasonCode);
        }
    };

    std::set<Key> activeKeys;

    // True when the key was not there before.
    bool admit(const QString& bundleId, ActivityHistoryEvent::ReasonCode reasonCode);
    void replaceActiveKeys(std::set<Key> keys) { activeKeys = std::move(keys); }
    // Only keys of exactly this identifier; variants keep theirs.
    void releaseKeys(const QString& bundleId);

    bool operator==(const BlockedActivityHistoryGate&) const = default;
};

} // namespace orvo
