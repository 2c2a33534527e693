#include "lease/AIAppLeaseListResponse.h"

namespace orvo {

AIAppLeaseListResponse::AIAppLeaseListResponse(QString requestId, AIAppLeaseResponseCode code, std::optional<QString> responseCode,
                                               std::map<QString, AIAppLeaseListEntry> leases)
    : requestId(std::move(requestId))
    , code(code)
    , responseCode(responseCode ? std::move(*responseCode) : rawValue(code))
    , leases(std::move(leases))
{
}

AIAppLeaseListResponse JsonCoder<AIAppLeaseListResponse>::decode(const Json& v)
{
    return {decodeRequired<QString>(v, "requestId"), decodeRequired<AIAppLeaseResponseCode>(v, "code"),
            decodeRequired<QString>(v, "responseCode"), decodeRequired<std::map<QString, AIAppLeaseListEntry>>(v, "leases")};
}

Json JsonCoder<AIAppLeaseListResponse>::encode(const AIAppLeaseListResponse& v)
{
    Json out = Json::object();
    out["requestId"] = encodeJson(v.requestId);
    out["code"] = encodeJson(v.code);
    out["responseCode"] = encodeJson(v.responseCode);
    out["leases"] = encodeJson(v.leases);
    return out;
}

} // namespace orvo
