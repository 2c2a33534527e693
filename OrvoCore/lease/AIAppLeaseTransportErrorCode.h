#pragma once

#include "platform/RawEnum.h"

#include <array>
#include <string_view>
#include <utility>

namespace orvo {

// Why a line was refused at the session level. The last two refuse a connection, not a line: one
// past the connection limit, and one that did not complete a line in time; the socket is closed
// after them.
enum class AIAppLeaseTransportErrorCode {
    invalidHandshake,
    unsupportedProtocolVersion,
    holderIdMismatch,
    unauthenticated,
    tooManyConnections,
    lineTimeout,
};

template <>
struct RawEnumTraits<AIAppLeaseTransportErrorCode> {
    using E = AIAppLeaseTransportErrorCode;
    static constexpr std::array<std::pair<E, std::string_view>, 6> cases{{
        {E::invalidHandshake, "invalid_handshake"},
        {E::unsupportedProtocolVersion, "unsupported_protocol_version"},
        {E::holderIdMismatch, "holder_id_mismatch"},
        {E::unauthenticated, "unauthenticated"},
        {E::tooManyConnections, "too_many_connections"},
        {E::lineTimeout, "line_timeout"},
    }};
};

} // namespace orvo
