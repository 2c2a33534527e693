/*
 * Converts one lease list entry to and from a JSON object of three required strings; the date and
 * the status word pass through as plain text, unchecked here.
 */
#include "lease/AIAppLeaseListEntry.h"

#include "platform/Json.h"

namespace orvo {

AIAppLeaseListEntry JsonCoder<AIAppLeaseListEntry>::decode(const Json& v)
{
    return {decodeRequired<QString>(v, "holderId"), decodeRequired<QString>(v, "leaseUntil"), decodeRequired<QString>(v, "status")};
}

Json JsonCoder<AIAppLeaseListEntry>::encode(const AIAppLeaseListEntry& v)
{
    Json out = Json::object();
    out["holderId"] = encodeJson(v.holderId);
    out["leaseUntil"] = encodeJson(v.leaseUntil);
    out["status"] = encodeJson(v.status);
    return out;
}

} // namespace orvo
