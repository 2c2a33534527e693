#pragma once

#include "Shared/DistributionIdentity.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// Who holds the single-instance lock: written by the holder into the lock file, read by a second
// process so that it can say who runs.
struct FamilyLockOwnerRecord {
    DistributionChannel channel = DistributionChannel::direct;
    QString bundleIdentifier;
    std::int32_t processIdentifier = 0;
    // Wall-clock seconds since 1970 at which the holder began its launch.
    double processStartedAt = 0;

    bool operator==(const FamilyLockOwnerRecord&) const = default;

    // The edition of the bundle identifier, when its channel is this record's.
    std::optional<DistributionIdentity> canonicalIdentity() const;
    bool isCanonical() const { return canonicalIdentity().has_value(); }

    // One compact JSON object with sorted keys, no trailing newline. Throws EncodingError.
    QByteArray encoded() const;
    // Any JSON object with the four keys of the right types; other keys are ignored. Throws
    // DecodingError.
    static FamilyLockOwnerRecord decode(const QByteArray& bytes);
};

} // namespace orvo
