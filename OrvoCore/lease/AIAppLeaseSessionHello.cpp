/*
 * Translates the client's opening message to and from JSON, settling the action before the other
 * fields are read.
 */
#include "lease/AIAppLeaseSessionHello.h"

namespace orvo {

AIAppLeaseSessionHello JsonCoder<AIAppLeaseSessionHello>::decode(const Json& v)
{
    // Comes first so that a session.ready message, which has no holderId, fails with this text and
    // not over the absent key.
    requireSessionAction(v, AIAppLeaseSessionAction::hello, "Expected session.hello action.");
    return {decodeRequired<std::int64_t>(v, "protocolVersion"), decodeRequired<QString>(v, "holderId"),
            decodeRequired<QString>(v, "clientName"), decodeRequired<std::int32_t>(v, "pid")};
}

Json JsonCoder<AIAppLeaseSessionHello>::encode(const AIAppLeaseSessionHello& v)
{
    Json out = Json::object();
    out["action"] = encodeJson(v.action);
    out["protocolVersion"] = v.protocolVersion;
    out["holderId"] = encodeJson(v.holderId);
    out["clientName"] = encodeJson(v.clientName);
    out["pid"] = v.pid;
    return out;
}

} // namespace orvo
