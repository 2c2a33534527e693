#pragma once

#include "platform/RawEnum.h"

#include <array>
#include <string_view>
#include <utility>

namespace orvo {

// How the lease service answered one business message; written as its snake_case raw value.
enum class AIAppLeaseResponseCode { accepted, invalidPayload, unknownAction, unknownApp, holderMismatch, requestExpired, leaseConflict };

template <>
struct RawEnumTraits<AIAppLeaseResponseCode> {
    using E = AIAppLeaseResponseCode;
    static constexpr std::array<std::pair<E, std::string_view>, 7> cases{{
        {E::accepted, "accepted"},
        {E::invalidPayload, "invalid_payload"},
        {E::unknownAction, "unknown_action"},
        {E::unknownApp, "unknown_app"},
        {E::holderMismatch, "holder_mismatch"},
        {E::requestExpired, "request_expired"},
        {E::leaseConflict, "lease_conflict"},
    }};
};

} // namespace orvo
