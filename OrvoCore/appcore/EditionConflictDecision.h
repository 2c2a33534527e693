#pragma once

#include "appcore/FamilyLockAcquiring.h"

#include <variant>

namespace orvo {

// Why the running process must not start.
struct EditionConflictBlockReason {
    struct OtherEditionHoldsFamilyLock {
        FamilyLockOwnerRecord record;
        bool operator==(const OtherEditionHoldsFamilyLock&) const = default;
    };
    struct SameEditionHoldsFamilyLock {
        FamilyLockOwnerRecord record;
        bool operator==(const SameEditionHoldsFamilyLock&) const = default;
    };
    struct UnknownFamilyLockOwner {
        UnknownFamilyLockOwnerReason reason;
        bool operator==(const UnknownFamilyLockOwner&) const = default;
    };
    struct FamilyLockUnavailable {
        FamilyLockFailureReason reason;
        bool operator==(const FamilyLockUnavailable&) const = default;
    };
    std::variant<OtherEditionHoldsFamilyLock, SameEditionHoldsFamilyLock, UnknownFamilyLockOwner, FamilyLockUnavailable> value;

    bool operator==(const EditionConflictBlockReason&) const = default;
    // One line for the log: who holds the lock, or why it cannot be used.
    QString description() const;
};

// ready(record): this process holds the lock and wrote `record`; blocked(reason) otherwise.
struct EditionConflictDecision {
    std::variant<FamilyLockOwnerRecord, EditionConflictBlockReason> value;

    bool isReady() const { return value.index() == 0; }
    const EditionConflictBlockReason* blockReason() const { return std::get_if<EditionConflictBlockReason>(&value); }
    bool operator==(const EditionConflictDecision&) const = default;
};

} // namespace orvo
