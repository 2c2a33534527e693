#pragma once

#include "platform/JsonFwd.h"

#include <QString>

namespace orvo {

// One protecting lease as "lease.list" shows it: the lease end as an ISO 8601 UTC date-time and
// "active" or "grace".
struct AIAppLeaseListEntry {
    QString holderId;
    QString leaseUntil;
    QString status;

    bool operator==(const AIAppLeaseListEntry&) const = default;
};

template <>
struct JsonCoder<AIAppLeaseListEntry> {
    static AIAppLeaseListEntry decode(const Json& v);
    static Json encode(const AIAppLeaseListEntry& v);
};

} // namespace orvo
