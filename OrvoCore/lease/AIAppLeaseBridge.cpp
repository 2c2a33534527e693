/*
 * Dispatches a parsed agent message by its action: it checks the application and the required
 * fields, makes the matching lease-manager call and encodes the result. Refusals and manager
 * results take the same way out, which puts the message's request id on them; the lease list has
 * its own response type and encoder.
 */
#include "lease/AIAppLeaseBridge.h"

#include "lease/AIAppLeaseEnvelope.h"
#include "lease/AIAppLeaseListResponse.h"
#include "lease/AIAppLeaseResponse.h"

namespace orvo {

namespace {

QByteArray encodeResponse(const AIAppLeaseResponse& response)
{
    // A response that cannot be encoded is replaced by invalidPayload under the same id; if that
    // fails too, the answer is empty.
    try {
        return dumpJson(encodeJson(response));
    } catch (const std::exception&) {
    }
    try {
        return dumpJson(encodeJson(AIAppLeaseResponse{response.requestId, AIAppLeaseResponseCode::invalidPayload, std::nullopt}));
    } catch (const std::exception&) {
        return {};
    }
}

AIAppLeaseResponse refusal(const QString& requestId, AIAppLeaseResponseCode code) { return {requestId, code, std::nullopt}; }

} // namespace

AIAppLeaseBridge::AIAppLeaseBridge(AIAppLeaseManager& manager, AppKeyValidator appKeyValidator)
    : manager_(manager)
    , appKeyValidator_(std::move(appKeyValidator))
{
}

QByteArray AIAppLeaseBridge::handle(const QByteArray& payload) const { return handle(AIAppLeaseEnvelope::fromLine(payload)); }

QByteArray AIAppLeaseBridge::handle(const std::optional<AIAppLeaseEnvelope>& envelope) const
{
    // Without an envelope there is no request id to echo, so the refusal carries an empty one.
    if (!envelope)
        return encodeResponse(refusal({}, AIAppLeaseResponseCode::invalidPayload));
    const AIAppLeaseEnvelope& e = *envelope;
    // An empty validator refuses the application; calling it would throw std::bad_function_call.
    const auto knownApp = [&] { return appKeyValidator_ && appKeyValidator_(e.appKey); };
    const auto withId = [&](AIAppLeaseResponse response) {
        response.requestId = e.requestId;
        return encodeResponse(response);
    };

    switch (e.action) {
    case AIAppLeaseAction::begin:
    case AIAppLeaseAction::renew:
        // Tested before the fields, so an unknown application without leaseSeconds is answered
        // with unknownApp, not invalidPayload.
        if (!knownApp())
            return withId(refusal({}, AIAppLeaseResponseCode::unknownApp));
        if (!e.leaseSeconds)
            return withId(refusal({}, AIAppLeaseResponseCode::invalidPayload));
        return withId(e.action == AIAppLeaseAction::begin ? manager_.beginLease(e.appKey, e.holderId, *e.leaseSeconds)
                                                          : manager_.renewLease(e.appKey, e.holderId, *e.leaseSeconds));
    case AIAppLeaseAction::end:
        if (!knownApp())
            return withId(refusal({}, AIAppLeaseResponseCode::unknownApp));
        return withId(manager_.endLease(e.appKey, e.holderId));
    case AIAppLeaseAction::list:
        // This branch bypasses encodeResponse(), so it needs its own catch to keep exceptions from
        // the caller.
        try {
            return dumpLeaseListResponse(AIAppLeaseListResponse(e.requestId, AIAppLeaseResponseCode::accepted, QStringLiteral("accepted"),
                                                                manager_.activeLeases()));
        } catch (const std::exception&) {
            return {};
        }
    case AIAppLeaseAction::canCloseRequest:
        return withId(refusal({}, AIAppLeaseResponseCode::unknownAction));
    case AIAppLeaseAction::canCloseReply:
        if (!knownApp())
            return withId(refusal({}, AIAppLeaseResponseCode::unknownApp));
        // leaseSeconds is required only with extendLease; any other result passes without it.
        if (!e.result || (*e.result == AIAppLeaseReplyResult::extendLease && !e.leaseSeconds))
            return withId(refusal({}, AIAppLeaseResponseCode::invalidPayload));
        return withId(manager_.applyCloseCheckReply(e.requestId, e.holderId, e.appKey, e.result, e.leaseSeconds));
    }
    // Reached only by a value outside the enumerators, since each case returns.
    return withId(refusal({}, AIAppLeaseResponseCode::invalidPayload));
}

} // namespace orvo
