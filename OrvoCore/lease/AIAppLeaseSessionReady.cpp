/*
 * Translates the service's ready message to and from JSON.
 */
#include "lease/AIAppLeaseSessionReady.h"

namespace orvo {

AIAppLeaseSessionReady JsonCoder<AIAppLeaseSessionReady>::decode(const Json& v)
{
    // A session.error reply throws here; completesHandshake turns that into false, and the
    // connection sends the reply and closes.
    requireSessionAction(v, AIAppLeaseSessionAction::ready, "Expected session.ready action.");
    return AIAppLeaseSessionReady(decodeRequired<std::int64_t>(v, "protocolVersion"));
}

Json JsonCoder<AIAppLeaseSessionReady>::encode(const AIAppLeaseSessionReady& v)
{
    Json out = Json::object();
    out["action"] = encodeJson(v.action);
    out["protocolVersion"] = v.protocolVersion;
    return out;
}

} // namespace orvo
