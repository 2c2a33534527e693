/*
 * Translates a lease answer between its struct and a JSON object, both directions using the same
 * three keys.
 */
#include "lease/AIAppLeaseResponse.h"

#include "platform/Json.h"

namespace orvo {

AIAppLeaseResponse JsonCoder<AIAppLeaseResponse>::decode(const Json& v)
{
    return {decodeRequired<QString>(v, "requestId"), decodeRequired<AIAppLeaseResponseCode>(v, "code"),
            decodeIfPresent<std::int64_t>(v, "effectiveLeaseSeconds")};
}

Json JsonCoder<AIAppLeaseResponse>::encode(const AIAppLeaseResponse& v)
{
    Json out = Json::object();
    out["requestId"] = encodeJson(v.requestId);
    out["code"] = encodeJson(v.code);
    // Tests presence, not value: a length of 0 is still written, while an empty optional leaves
    // the key out.
    if (v.effectiveLeaseSeconds)
        out["effectiveLeaseSeconds"] = *v.effectiveLeaseSeconds;
    return out;
}

} // namespace orvo
