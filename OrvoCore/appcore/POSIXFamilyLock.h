#pragma once

#include "appcore/FamilyLockAcquiring.h"

#include <QString>

namespace orvo {

// The lease of a POSIXFamilyLock: the open, locked descriptor of the lock file.
class POSIXFamilyLockLease final : public FamilyLockLease {
public:
    explicit POSIXFamilyLockLease(int descriptor) : descriptor_(descriptor) {}
    ~POSIXFamilyLockLease() override { release(); }
    POSIXFamilyLockLease(const POSIXFamilyLockLease&) = delete;
    POSIXFamilyLockLease& operator=(const POSIXFamilyLockLease&) = delete;
    void release() override;
    int descriptor() const { return descriptor_; }

private:
    int descriptor_;
};

// An exclusive, non-blocking flock on "instance.lock" in the family folder, shared by both
// editions. The lock dies with the process, so a file left by a killed instance never blocks.
class POSIXFamilyLock final : public FamilyLockAcquiring {
public:
    static constexpr const char* lockFileName = "instance.lock";
    // The largest holder's record read back; more is not a record of ours.
    static constexpr qint64 kMaxRecordBytes = 1 << 20;

    // Touches nothing on disk.
    explicit POSIXFamilyLock(QString directoryPath);

    // $XDG_DATA_HOME/Orvo. Throws lockDirectoryUnavailable(ENOENT) when there is no data folder.
    static QString familyDirectoryPath();
    static POSIXFamilyLock production() { return POSIXFamilyLock(familyDirectoryPath()); }

    FamilyLockAcquisition acquire(const FamilyLockOwnerRecord& owner) override;

    const QString& directoryPath() const { return directoryPath_; }
    const QString& lockPath() const { return lockPath_; }

private:
    QString lockPath_;
    QString directoryPath_;
};

} // namespace orvo
