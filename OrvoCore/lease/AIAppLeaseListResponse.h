#pragma once

#include "lease/AIAppLeaseListEntry.h"
#include "lease/AIAppLeaseResponseCode.h"
#include "platform/Json.h"

#include <QString>

#include <map>
#include <optional>

namespace orvo {

// The answer to "lease.list": every protecting lease, of all holders, by app key.
struct AIAppLeaseListResponse {
    QString requestId;
    AIAppLeaseResponseCode code = AIAppLeaseResponseCode::accepted;
    QString responseCode;
    std::map<QString, AIAppLeaseListEntry> leases;

    AIAppLeaseListResponse() = default;
    // Without a response code, the code's own raw value.
    AIAppLeaseListResponse(QString requestId, AIAppLeaseResponseCode code, std::optional<QString> responseCode,
                           std::map<QString, AIAppLeaseListEntry> leases);

    bool operator==(const AIAppLeaseListResponse&) const = default;
};

template <>
struct JsonCoder<AIAppLeaseListResponse> {
    static AIAppLeaseListResponse decode(const Json& v);
    static Json encode(const AIAppLeaseListResponse& v);
};

} // namespace orvo
