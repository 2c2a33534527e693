#include "lease/AIAppLeaseEnvelope.h"

namespace orvo {

std::optional<AIAppLeaseEnvelope> AIAppLeaseEnvelope::fromLine(const QByteArray& line)
{
    const std::optional<Json> json = tryParseJson(line);
    if (!json)
        return std::nullopt;
    try {
        return decodeJson<AIAppLeaseEnvelope>(*json);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

AIAppLeaseEnvelope JsonCoder<AIAppLeaseEnvelope>::decode(const Json& v)
{
    AIAppLeaseEnvelope e;
    e.action = decodeRequired<AIAppLeaseAction>(v, "action");
    e.requestId = decodeRequired<QString>(v, "requestId");
    e.holderId = decodeRequired<QString>(v, "holderId");
    e.appKey = decodeRequired<QString>(v, "appKey");
    e.leaseSeconds = decodeIfPresent<std::int64_t>(v, "leaseSeconds");
    e.result = decodeIfPresent<AIAppLeaseReplyResult>(v, "result");
    e.timeoutSeconds = decodeIfPresent<std::int64_t>(v, "timeoutSeconds");
    return e;
}

Json JsonCoder<AIAppLeaseEnvelope>::encode(const AIAppLeaseEnvelope& v)
{
    Json out = Json::object();
    out["action"] = encodeJson(v.action);
    out["requestId"] = encodeJson(v.requestId);
    out["holderId"] = encodeJson(v.holderId);
    out["appKey"] = encodeJson(v.appKey);
    if (v.leaseSeconds)
        out["leaseSeconds"] = *v.leaseSeconds;
    if (v.result)
        out["result"] = encodeJson(*v.result);
    if (v.timeoutSeconds)
        out["timeoutSeconds"] = *v.timeoutSeconds;
    return out;
}

} // namespace orvo
