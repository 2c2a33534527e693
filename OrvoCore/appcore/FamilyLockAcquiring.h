#pragma once

#include "appcore/FamilyLockOwnerRecord.h"

#include <QString>

#include <memory>
#include <stdexcept>
#include <variant>

namespace orvo {

// Why the holder of a held lock could not be identified.
enum class UnknownFamilyLockOwnerReason { missingRecord, corruptRecord, nonCanonicalRecord, unreadableRecord };
QString rawValue(UnknownFamilyLockOwnerReason reason);

// Why the lock could not be used at all. The first six kinds carry the errno seen at the failure.
struct FamilyLockFailureReason {
    enum class Kind {
        lockDirectoryUnavailable,
        lockFileUnavailable,
        closeOnExecUnavailable,
        lockOperationFailed,
        recordWriteFailed,
        recordReadFailed,
        lockTargetNotRegularFile,
        nonCanonicalOwner,
        unspecified,
    };
    Kind kind = Kind::unspecified;
    int errorNumber = 0; // 0 for the kinds without one

    static FamilyLockFailureReason withErrno(Kind kind, int error) { return {kind, error}; }
    static FamilyLockFailureReason of(Kind kind) { return {kind, 0}; }
    bool carriesErrno() const { return kind <= Kind::recordReadFailed; }
    // "lockFileUnavailable(13)", "lockTargetNotRegularFile": for log lines.
    QString description() const;
    bool operator==(const FamilyLockFailureReason&) const = default;
};

struct FamilyLockError : std::runtime_error {
    explicit FamilyLockError(FamilyLockFailureReason r);
    FamilyLockFailureReason reason;
};

// Holds the lock while it lives; release() gives it up early, a second call does nothing.
class FamilyLockLease {
public:
    virtual ~FamilyLockLease() = default;
    virtual void release() = 0;
};

// The outcome of one attempt.
struct FamilyLockAcquisition {
    struct Acquired {
        std::shared_ptr<FamilyLockLease> lease;
    };
    struct HeldBy {
        FamilyLockOwnerRecord record;
    };
    struct HeldByUnknown {
        UnknownFamilyLockOwnerReason reason;
    };
    std::variant<Acquired, HeldBy, HeldByUnknown> value;
};

class FamilyLockAcquiring {
public:
    virtual ~FamilyLockAcquiring() = default;
    // Writes `owner` into the lock when it obtains it. Throws FamilyLockError.
    virtual FamilyLockAcquisition acquire(const FamilyLockOwnerRecord& owner) = 0;
};

} // namespace orvo
