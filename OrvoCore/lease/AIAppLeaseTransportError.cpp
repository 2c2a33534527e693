/*
 * Builds session refusals, each pairing a code with its text, and converts them to and from JSON
 * objects with action, code and message.
 */
#include "lease/AIAppLeaseTransportError.h"

namespace orvo {

using Code = AIAppLeaseTransportErrorCode;

AIAppLeaseTransportError AIAppLeaseTransportError::invalidHandshake()
{
    return {Code::invalidHandshake, QStringLiteral("invalid session.hello payload")};
}

AIAppLeaseTransportError AIAppLeaseTransportError::unsupportedProtocolVersion()
{
    return {Code::unsupportedProtocolVersion, QStringLiteral("protocolVersion must be 1")};
}

AIAppLeaseTransportError AIAppLeaseTransportError::unauthenticated()
{
    return {Code::unauthenticated, QStringLiteral("send session.hello first")};
}

AIAppLeaseTransportError AIAppLeaseTransportError::holderIdMismatch()
{
    return {Code::holderIdMismatch, QStringLiteral("holderId must match session")};
}

// The socket server encodes this once and sends the same bytes to each peer over the limit, so the
// text cannot vary by connection.
AIAppLeaseTransportError AIAppLeaseTransportError::tooManyConnections()
{
    return {Code::tooManyConnections, QStringLiteral("too many open connections; close one and try again")};
}

AIAppLeaseTransportError AIAppLeaseTransportError::lineTimeout(double seconds)
{
    // The number is formatted without trailing zeros: 30.0 gives "within 30 seconds", 2.5 gives
    // "within 2.5 seconds".
    return {Code::lineTimeout, QStringLiteral("no complete line within %1 seconds").arg(seconds)};
}

AIAppLeaseTransportError JsonCoder<AIAppLeaseTransportError>::decode(const Json& v)
{
    // Checked before the other keys are read; the result's own action then comes from the member
    // default.
    requireSessionAction(v, AIAppLeaseSessionAction::error, "Expected session.error action.");
    return {decodeRequired<Code>(v, "code"), decodeRequired<QString>(v, "message")};
}

Json JsonCoder<AIAppLeaseTransportError>::encode(const AIAppLeaseTransportError& v)
{
    Json out = Json::object();
    out["action"] = encodeJson(v.action);
    out["code"] = encodeJson(v.code);
    out["message"] = encodeJson(v.message);
    return out;
}

} // namespace orvo
