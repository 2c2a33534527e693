#pragma once

#include "platform/RawEnum.h"

#include <array>
#include <string_view>
#include <utility>

namespace orvo {

// Why a line was refused at the session level.
enum class AIAppLeaseTransportErrorCode { invalidHandshake, unsupportedProtocolVersion, holderIdMismatch, unauthenticated };

template <>
struct RawEnumTraits<AIAppLeaseTransportErrorCode> {
    using E = AIAppLeaseTransportErrorCode;
    static constexpr std::array<std::pair<E, std::string_view>, 4> cases{{
        {E::invalidHandshake, "invalid_handshake"},
        {E::unsupportedProtocolVersion, "unsupported_protocol_version"},
        {E::holderIdMismatch, "holder_id_mismatch"},
        {E::unauthenticated, "unauthenticated"},
    }};
};

} // namespace orvo
