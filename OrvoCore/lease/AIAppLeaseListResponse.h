#pragma once

#include "lease/AIAppLeaseListEntry.h"
#include "lease/AIAppLeaseResponseCode.h"
#include "platform/Json.h"

#include <QByteArray>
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

// The reply's bytes exactly as dumpJson(encodeJson(response)) writes them (same key order, same
// escaping), written straight out without building the JSON tree: a list reply goes out for every
// "lease.list" and grows with the leases.
QByteArray dumpLeaseListResponse(const AIAppLeaseListResponse& response);

template <>
struct JsonCoder<AIAppLeaseListResponse> {
    static AIAppLeaseListResponse decode(const Json& v);
    static Json encode(const AIAppLeaseListResponse& v);
};

} // namespace orvo
