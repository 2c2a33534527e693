#pragma once

#include "lease/AIAppLeaseSessionAction.h"
#include "platform/Json.h"

#include <cstdint>

namespace orvo {

// The service's answer to an accepted hello.
struct AIAppLeaseSessionReady {
    AIAppLeaseSessionAction action = AIAppLeaseSessionAction::ready;
    std::int64_t protocolVersion = 1;

    AIAppLeaseSessionReady() = default;
    explicit AIAppLeaseSessionReady(std::int64_t protocolVersion) : protocolVersion(protocolVersion) {}

    bool operator==(const AIAppLeaseSessionReady&) const = default;
};

// Both keys required; another session action fails with "Expected session.ready action.".
template <>
struct JsonCoder<AIAppLeaseSessionReady> {
    static AIAppLeaseSessionReady decode(const Json& v);
    static Json encode(const AIAppLeaseSessionReady& v);
};

} // namespace orvo
