#pragma once

#include <QString>

#include <cstdint>

namespace orvo {

// The fixed lengths of the lease protocol, in seconds.
namespace AIAppLeasePolicy {
inline constexpr std::int64_t minimumLeaseSeconds = 60;
inline constexpr std::int64_t maximumLeaseSeconds = 1800;
// After the lease time the lease still protects for this long.
inline constexpr std::int64_t graceSeconds = 60;
inline constexpr std::int64_t closeCheckTimeoutSeconds = 3;
// How long after a close check the application is still held.
inline constexpr std::int64_t closeCheckCooldownSeconds = 15;
// How long an expired lease is kept after its grace period ended.
inline constexpr std::int64_t expiredRetentionSeconds = 300;

// The granted length for a requested one: raised to the minimum, then lowered to the maximum.
constexpr std::int64_t grantedSeconds(std::int64_t requested)
{
    const std::int64_t raised = requested < minimumLeaseSeconds ? minimumLeaseSeconds : requested;
    return raised > maximumLeaseSeconds ? maximumLeaseSeconds : raised;
}

// App keys and holder ids are the same text whatever Unicode form the agent wrote them in; letter
// case still matters. The normalised form is what maps are keyed by.
inline QString canonicalKey(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return text.normalized(QString::NormalizationForm_C);
    return text;
}
} // namespace AIAppLeasePolicy

} // namespace orvo
