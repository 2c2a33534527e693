#pragma once

#include "lease/AIAppLeaseSessionAction.h"
#include "lease/AIAppLeaseTransportErrorCode.h"
#include "platform/Json.h"

#include <QString>

namespace orvo {

// A session-level refusal, sent as a "session.error" line. A message, not an error thrown.
struct AIAppLeaseTransportError {
    AIAppLeaseSessionAction action = AIAppLeaseSessionAction::error;
    AIAppLeaseTransportErrorCode code = AIAppLeaseTransportErrorCode::invalidHandshake;
    QString message;

    AIAppLeaseTransportError() = default;
    AIAppLeaseTransportError(AIAppLeaseTransportErrorCode code, QString message) : code(code), message(std::move(message)) {}

    // The refusals with the texts they are always sent with.
    static AIAppLeaseTransportError invalidHandshake();
    static AIAppLeaseTransportError unsupportedProtocolVersion();
    static AIAppLeaseTransportError unauthenticated();
    static AIAppLeaseTransportError holderIdMismatch();
    // The connection refusals.
    static AIAppLeaseTransportError tooManyConnections();
    static AIAppLeaseTransportError lineTimeout(double seconds);

    bool operator==(const AIAppLeaseTransportError&) const = default;
};

// All three keys required; another session action fails with "Expected session.error action.".
template <>
struct JsonCoder<AIAppLeaseTransportError> {
    static AIAppLeaseTransportError decode(const Json& v);
    static Json encode(const AIAppLeaseTransportError& v);
};

} // namespace orvo
