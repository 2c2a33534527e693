#pragma once

#include "lease/AIAppLeaseResponseCode.h"
#include "platform/JsonFwd.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// The answer to one begin, renew, end or close-check reply.
struct AIAppLeaseResponse {
    QString requestId;
    AIAppLeaseResponseCode code = AIAppLeaseResponseCode::accepted;
    std::optional<std::int64_t> effectiveLeaseSeconds;

    bool operator==(const AIAppLeaseResponse&) const = default;
};

// {"requestId", "code", "effectiveLeaseSeconds" only when present}.
template <>
struct JsonCoder<AIAppLeaseResponse> {
    static AIAppLeaseResponse decode(const Json& v);
    static Json encode(const AIAppLeaseResponse& v);
};

} // namespace orvo
